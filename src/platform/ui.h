// What the archive code asks of the user: message boxes, a Yes/No question, error boxes and
// the request for a missing volume. The Windows shell shows them as message boxes; console
// tools write them to the terminal.
#pragma once

#include <string>

namespace jq {

class UserInterface {
  public:
    virtual ~UserInterface() = default;
    // A notice (volume changes, build warnings). Most front ends show nothing.
    virtual void notify(const std::string& /*text*/) {}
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
