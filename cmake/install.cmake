# What `cmake --install BUILD --prefix P` puts below P, and the Debian package (cpack -G DEB)
# made of the same files:
#   bin/jqarc
#   lib/jqsfx/jqsfx                 the Linux self-extractor stub (jqarc ... --sfx linux)
#   share/jqsfx/jqsfx.exe           the PE32 stub users copy (jqarc ... --sfx win32)
#   share/jqsfx/jqsfx-x86_64.exe    the same sources built for x86-64 Windows
#   share/jqsfx/jqarc.exe           jqarc for Windows (32-bit), beside the stubs it takes
#   share/jqsfx/jqarc-x86_64.exe    the same built for x86-64 Windows
#   share/man/man1/jqarc.1
#   share/bash-completion/completions/jqarc
# The directories of the stubs are JQ_INSTALL_*_DIR (top CMakeLists.txt); jqarc finds the stubs
# from its own folder through them.
install(TARGETS jqarc RUNTIME DESTINATION ${JQ_INSTALL_BIN_DIR})
install(TARGETS jqsfx RUNTIME DESTINATION ${JQ_INSTALL_LINUX_STUB_DIR})
# The Windows stubs come from the cross builds (src/shell/CMakeLists.txt), where there are any.
# jqarc.exe of each goes beside them, where its --sfx win32 finds the PE32 stub in its own folder.
if(JQ_WIN32_DIR)
  install(FILES ${JQ_WIN32_DIR}/src/shell/jqsfx.exe ${JQ_WIN32_DIR}/src/tools/jqarc.exe
          DESTINATION ${JQ_INSTALL_WINDOWS_STUB_DIR})
endif()
if(JQ_WIN64_DIR)
  install(FILES ${JQ_WIN64_DIR}/src/shell/jqsfx.exe DESTINATION ${JQ_INSTALL_WINDOWS_STUB_DIR}
          RENAME jqsfx-x86_64.exe)
  install(FILES ${JQ_WIN64_DIR}/src/tools/jqarc.exe DESTINATION ${JQ_INSTALL_WINDOWS_STUB_DIR}
          RENAME jqarc-x86_64.exe)
endif()

# The man page carries the project's version.
configure_file(${CMAKE_SOURCE_DIR}/docs/jqarc.1.in ${CMAKE_BINARY_DIR}/docs/jqarc.1 @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/docs/jqarc.1 DESTINATION share/man/man1)
install(FILES ${CMAKE_SOURCE_DIR}/docs/jqarc.bash-completion
        DESTINATION share/bash-completion/completions RENAME jqarc)

# cpack -G DEB (in the build folder): jqsfx_VERSION_ARCH.deb, installing below /usr. Its
# dependencies are computed from the programs (dpkg-shlibdeps, from dpkg-dev): libc and the C++
# runtime.
set(JQ_PACKAGE_MAINTAINER "jqsfx developers <jqsfx@invalid>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME jqsfx)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${JQ_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "self-extractors for JQ archives, and jqarc to make them")
# The long description, below the summary line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "jqarc lists, tests, extracts and creates JQ archives, and puts a self-extractor
stub in front of one: jqsfx.exe, a 32-bit Windows dialog program, or the Linux
console jqsfx. Both stubs are included (jqarc a --sfx win32, --sfx linux).")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${JQ_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)
