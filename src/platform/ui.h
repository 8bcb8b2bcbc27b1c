// What the archive code asks of the user: message boxes, a Yes/No question, error boxes and
// the request for a missing volume. The Windows shell shows them as message boxes; console
// tools write them to the terminal.
#pragma once

#include <string>
#include <string_view>

namespace jq {

// A text as it may be shown on a terminal: control characters (below 0x20, 0x7F, and the C1
// controls U+0080 to U+009F in UTF-8) are written as \xNN escapes, so that a stored name can
// neither move the cursor nor recolour, retitle or ring the terminal.
std::string printableText(std::string_view text);

class UserInterface {
  public:
    virtual ~UserInterface() = default;
    // A notice (volume changes, build warnings). Most front ends show nothing.
    virtual void notify(const std::string& /*text*/) {}
    // A remark the user should see without answering it, such as a name changed on extraction.
    // Console front ends print it; the dialogs show nothing.
    virtual void remark(const std::string& /*text*/) {}
    // A message box with an OK button; returns when dismissed.
    virtual void showMessage(const std::string& text) = 0;
    // A Yes/No question; true for Yes.
    virtual bool ask(const std::string& text) = 0;
    // An error box (the text already has its "ERROR %03x: " prefix).
    virtual void showError(const std::string& text) = 0;
    // Asks for the password of an encrypted archive (at most 99 characters); false when the
    // user cancels or nobody can be asked.
    virtual bool askPassword(std::string& /*password*/) { return false; }
    // The volume file fileName is missing; text is the expanded request message. Return true
    // once the user says it is there (it is looked for again, and asked again if still
    // missing), false to give up (the open then fails).
    virtual bool requestVolume(const std::string& text, const std::string& /*fileName*/) {
        showMessage(text);
        return true;
    }
};

}  // namespace jq
