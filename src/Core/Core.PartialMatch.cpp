/*
 * Keeps the list of MAC-prefix rules in step with the PARTIAL table. KeyText produces the key that
 * is written and deleted, while ParseKey turns a stored key back into bytes. Saving and deleting
 * change the database first and the list second, so an error raised by the database leaves the
 * list as it was.
 */
#include "Core/Core.PartialMatch.h"

#include "Base/Base.MainThread.h"
#include "Base/Base.Text.h"

#include "Core/Core.Database.h"
#include "Core/Core.Formatter.h"

#include <algorithm>
#include <cstdio>

namespace {

std::unique_ptr<TPartialList> g_PartialList;

} // namespace

std::string TPartialItem::KeyText() const
{
  // Eight characters, such as "0A:1B:FF", and the terminating zero.
  char buf[9];
  std::snprintf(buf, sizeof buf, "%.2X:%.2X:%.2X", Prefix[0], Prefix[1], Prefix[2]);
  return buf;
}

void TPartialItem::ParseKey(const std::string& Text)
{
  // Collected apart from Prefix, so that a bad text leaves the old prefix untouched.
  std::array<uint8_t, 3> bytes{};
  for (size_t i = 0; i < 3; ++i) {
    // Pairs start at 0, 3 and 6. For the last one the text must have more than 7 characters, so
    // "0A:1B:F" raises.
    const size_t pos = i * 3;
    const int hi = pos + 1 < Text.size() ? HexDigitValue(Text[pos]) : -1;
    const int lo = pos + 1 < Text.size() ? HexDigitValue(Text[pos + 1]) : -1;
    if (hi < 0 || lo < 0)
      throw EConvertError("'" + Text + "' is not a valid MAC prefix");
    // For "1B" hi is 1 and lo is 11, which gives 16 + 11 = 27.
    bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  Prefix = bytes;
}

std::string TPartialItem::ToString() const
{
  THWAddr mac;
  std::copy(Prefix.begin(), Prefix.end(), mac.Bytes.begin());
  const std::string text = Formatter().FormatMAC(mac);
  // Half the length is the prefix in either form: 12 characters give 6, and 17 give 8, which drops
  // the separator in the middle.
  return text.substr(0, text.size() / 2);
}

int TPartialList::LoadFromDb(TDatabase* DbOrNull)
{
  TDatabase& Db = DbOrNull ? *DbOrNull : Database();
  int skipped = 0;
  Db.WithStatement("SELECT * FROM PARTIAL", [&] {
    while (Db.Step()) {
      auto item = std::make_unique<TPartialItem>();
      try {
        item->ParseKey(Db.ColumnText("HWADDR"));
      } catch (const EConvertError&) {
        ++skipped;
        continue;
      }
      item->Info = Db.ColumnText("INFO");
      FItems.push_back(std::move(item));
    }
  });
  return skipped;
}

TPartialItem& TPartialList::AddAndSave(std::unique_ptr<TPartialItem>&& Item, TDatabase* DbOrNull)
{
  TDatabase& Db = DbOrNull ? *DbOrNull : Database();
  Db.WithStatement("INSERT INTO PARTIAL VALUES (:HWADDR, :INFO)", [&] {
    Db.BindText("HWADDR", Item->KeyText());
    Db.BindText("INFO", Item->Info);
    Db.ExecPrepared();
  });
  FItems.push_back(std::move(Item));
  return *FItems.back();
}

void TPartialList::DeleteAndSave(TPartialItem* Item, TDatabase* DbOrNull)
{
  TDatabase& Db = DbOrNull ? *DbOrNull : Database();
  Db.WithStatement("DELETE FROM PARTIAL WHERE HWADDR = :HWADDR", [&] {
    Db.BindText("HWADDR", Item->KeyText());
    Db.ExecPrepared();
  });
  // This frees the rule, so the key has to be bound before it and the caller's pointer is dangling
  // afterwards.
  Remove(Item);
}

void TPartialList::Remove(TPartialItem* Item)
{
  // Compares addresses, not prefixes; a pointer that is not in the list changes nothing.
  const auto it = std::find_if(FItems.begin(), FItems.end(), [&](const auto& p) { return p.get() == Item; });
  if (it != FItems.end())
    FItems.erase(it);
}

bool TPartialList::MatchPrefix(const THWAddr& Mac, std::string& Info) const
{
  // Cleared first, so a miss never leaves an earlier description behind. With equal prefixes the
  // rule nearer the front wins.
  Info.clear();
  for (const auto& item : FItems)
    if (item->Prefix[0] == Mac.Bytes[0] && item->Prefix[1] == Mac.Bytes[1] && item->Prefix[2] == Mac.Bytes[2]) {
      Info = item->Info;
      return true;
    }
  return false;
}

TPartialList& PartialList()
{
  MRV_ASSERT_MAIN_THREAD();
  if (!g_PartialList)
    g_PartialList = std::make_unique<TPartialList>();
  return *g_PartialList;
}

void DonePartialList()
{
  g_PartialList.reset();
}
