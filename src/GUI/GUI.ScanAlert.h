// The texts of a scan alert: the sentence of the alert window and of the
// e-mail, the e-mail's subject and its one line per device.
#pragma once

#include "Base/Base.DateTime.h"

#include <cstdint>
#include <string>

// "%s has found %d unrecognised device!" (or its plural) with the product
// name and Count, translated.
std::string AlertSentence(int64_t Count);
// "[computer] sentence".
std::string AlertSubject(const std::string& ComputerName, const std::string& Sentence);
// A text made fit for one field of a mail line: every control character
// (CR and LF above all, and the TAB that separates the fields) becomes a
// blank, so a comment can add neither a header nor a line to the mail.
std::string MailFieldText(const std::string& Text);
// IP, TAB, MAC text, TAB, the date and time, TAB, the comment.
std::string AlertMailLine(const std::string& Ip, const std::string& MacText, TDateTime When, const std::string& Info);
// The locale's short date, a blank and the hour and minute.
std::string ShortDateTimeText(TDateTime When);
