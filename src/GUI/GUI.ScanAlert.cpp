/*
 * Builds the texts of a scan alert, cleaning mail fields so that tabs remain separators and each
 * device stays on one line. AlertMailLine joins the cleaned fields with a local time; AlertSubject
 * puts the computer name before a finished sentence.
 */
#include "GUI/GUI.ScanAlert.h"

#include "Base/Base.MainThread.h"
#include "Core/Core.Lang.h"

#include <ctime>
#include <vector>

std::string AlertSentence(int64_t Count)
{
  const std::vector<TFormatArg> args = {std::string("Mirevane"), Count};
  return Lang().FormatPluralArgs("%s has found %d unrecognised device!", "%s has found %d unrecognised devices!", Count,
                                 args);
}

std::string AlertSubject(const std::string& ComputerName, const std::string& Sentence)
{
  return "[" + MailFieldText(ComputerName) + "] " + Sentence;
}

std::string MailFieldText(const std::string& Text)
{
  std::string out = Text;
  // The cast matters where char is signed: the UTF-8 byte 0xC3 would compare as -61 and be
  // blanked, breaking accented letters.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      c = ' ';
  return out;
}

std::string ShortDateTimeText(TDateTime When)
{
  MRV_ASSERT_MAIN_THREAD();
  // Main thread only, so the shared result of localtime is safe here.
  const std::time_t t = static_cast<std::time_t>(DateTimeToUnix(When));
  const std::tm* local = std::localtime(&t);
  if (!local)
    return {};
  const std::tm tm = *local;
  char buf[128];
  // strftime returns 0 when the text does not fit, which gives an empty string here.
  const size_t n = std::strftime(buf, sizeof buf, "%x %H:%M", &tm);
  return std::string(buf, n);
}

std::string AlertMailLine(const std::string& Ip, const std::string& MacText, TDateTime When, const std::string& Info)
{
  std::string line =
      MailFieldText(Ip) + "\t" + MailFieldText(MacText) + "\t" + ShortDateTimeText(When) + "\t" + MailFieldText(Info);
  // A device without a comment ends with its time, not with a separator.
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
    line.pop_back();
  return line;
}
