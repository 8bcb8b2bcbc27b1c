// Numbered messages and error texts with their argument slots.
//
// Texts carry placeholders %0 to %9, filled from one of two sets of ten argument slots: one
// for messages (notices, questions, message boxes), one for errors. Whoever raises a message
// or returns an error fills the slots first; slots keep their text until replaced.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "coder/error.h"
#include "platform/ui.h"

namespace jq {

class UserInterface;

// Message numbers.
inline constexpr int kMsgFirstVolume = 3;   // notice
inline constexpr int kMsgNextVolume = 4;    // notice
inline constexpr int kMsgInsertVolume = 5;  // message box, %1 = volume number
inline constexpr int kMsgOtherBuild = 6;    // notice, %1 = build
inline constexpr int kMsgOverwrite = 8;     // question, %0 = file name

// A stored slot text is cut to this many characters.
inline constexpr size_t kSlotCapacity = 200;
// Expanded texts stop growing at these lengths.
inline constexpr size_t kMessageCapacity = 4999;
inline constexpr size_t kErrorCapacity = 999;

using ArgumentSlots = std::array<std::string, 10>;

// Fills a text's placeholders from left to right: "%d" (d a digit) becomes slot d; a "%"
// followed by any other character is kept with that character; a final "%" is kept. The
// result never grows past capacity characters.
std::string expandPlaceholders(std::string_view text, const ArgumentSlots& slots, size_t capacity);

// The catalogue's message text of the given number, or "" for numbers it does not hold.
std::string_view messageText(int number);
// The error text of an ErrorCode (its absolute value n: group n / 256, index n % 256), or
// "Unknown Error!" for codes without a text.
std::string_view errorText(ErrorCode code);

class MessageCatalogue {
  public:
    explicit MessageCatalogue(UserInterface* ui = nullptr) : ui_(ui) {}

    void setUserInterface(UserInterface* ui) { ui_ = ui; }
    UserInterface* userInterface() const { return ui_; }

    // Control characters of an argument are stored escaped (printableText).
    void setMessageArgument(int slot, std::string_view text);
    void setMessageArgument(int slot, long long number);
    // A slot number outside 0 to 9 is ignored.
    void setErrorArgument(int slot, std::string_view text);

    // The expanded texts.
    std::string message(int number) const;
    // "ERROR %03x: " and the expanded error text, e.g. "ERROR 303: CRC check failed.".
    std::string errorMessage(ErrorCode code) const;

    // A notice; it has no visible effect unless the user interface shows notices.
    void notify(int number) const;
    // A remark in plain words (not from the catalogue), control characters escaped.
    void remark(std::string_view text) const;
    // A message box with an OK button.
    void showMessage(int number) const;
    // A Yes/No question; true for Yes. Without a user interface the answer is No.
    bool ask(int number) const;
    // The error box of an ErrorCode.
    void showError(ErrorCode code) const;

    // Why the error being returned happened, in plain words, when neither the error's text nor
    // the system's reason for the last file operation says it (the sizes of a refusal for want
    // of room); shown on a line of its own below the error. "" when there is none.
    void setErrorReason(std::string_view text) { errorReason_ = printableText(text); }
    const std::string& errorReason() const { return errorReason_; }

    const ArgumentSlots& messageArguments() const { return messageArgs_; }
    const ArgumentSlots& errorArguments() const { return errorArgs_; }

  private:
    UserInterface* ui_;
    ArgumentSlots messageArgs_;
    ArgumentSlots errorArgs_;
    std::string errorReason_;
};

}  // namespace jq
