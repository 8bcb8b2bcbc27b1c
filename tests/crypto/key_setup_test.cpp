#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "archive/archive_reader.h"
#include "corpus.h"
#include "crypto/key.h"
#include "platform/files.h"
#include "platform/ui.h"

namespace jq {
namespace {

// The password entry of a front end: answers with a fixed text, or cancels.
struct PasswordUi : UserInterface {
    const char* answer = nullptr;
    int asked = 0;
    void showMessage(const std::string&) override {}
    bool ask(const std::string&) override { return false; }
    void showError(const std::string&) override {}
    bool askPassword(std::string& password) override {
        ++asked;
        if (!answer) return false;
        password = answer;
        return true;
    }
};

// The key set-up through each way a password arrives: asked for (given, cancelled, wrong),
// given up front, or a key derived beforehand (the self-extractor's dialog).
TEST(KeySetup, PasswordFromEveryFrontEnd) {
    const std::string path = test::corpusPath("encrypted.exe");
    ASSERT_TRUE(pathExists(path)) << "reference corpus file missing: " << path;
    struct Case {
        const char* name;
        const char* answer;       // what the prompt answers; null: cancel
        const char* upFront;      // options.password; null: none
        const char* derivedFrom;  // options.key set beforehand from this; null: not
        ErrorCode result;
        int asked;
    } cases[] = {
        {"asked", "Secret pass 1", nullptr, nullptr, kOk, 1},
        {"cancelled", nullptr, nullptr, nullptr, kErrNeedKey, 1},
        {"asked, wrong", "Secret pass 2", nullptr, nullptr, kErrBadKey, 1},
        {"up front", nullptr, "Secret pass 1", nullptr, kOk, 0},
        {"up front, empty", nullptr, "", nullptr, kErrBadKey, 0},
        {"key set", nullptr, nullptr, "Secret pass 1", kOk, 0},
    };
    for (const Case& c : cases) {
        PasswordUi ui;
        ui.answer = c.answer;
        MessageCatalogue messages(&ui);
        ExtractOptions options;
        if (c.upFront) options.password = std::string(c.upFront);
        if (c.derivedFrom) {
            deriveKey(reinterpret_cast<const uint8_t*>(c.derivedFrom),
                      std::string(c.derivedFrom).size(), options.key);
            options.keySet = true;
        }
        ArchiveReader reader(options, messages);
        EXPECT_EQ(reader.openArchive(path), c.result) << c.name;
        EXPECT_EQ(ui.asked, c.asked) << c.name;
        // The password itself is gone once the key is derived.
        EXPECT_FALSE(options.password.has_value()) << c.name;
        if (c.result == kOk) {
            EXPECT_TRUE(options.keySet) << c.name;
            EXPECT_EQ(reader.catalogue().size(), 5u) << c.name;
        }
    }
}

}  // namespace
}  // namespace jq
