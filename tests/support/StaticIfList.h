// An adapter list that tests fill by hand (FindOrAdd, then the fields).
#pragma once

#include "NetUtil/NetUtil.h"

#include <memory>
#include <string>

namespace mrvtest {

class TStaticIfList : public TIfList {
protected:
  void DoRefreshDnsServers() override {}
  std::unique_ptr<TIfItem> NewItem() override
  {
    struct TItem : TIfItem {
      uint32_t NameToIndex(const std::string&) const override { return 0; }
      std::string IndexToName(uint32_t) const override { return {}; }
      std::string GetSSID() const override { return {}; }
    };
    return std::make_unique<TItem>();
  }
};

} // namespace mrvtest
