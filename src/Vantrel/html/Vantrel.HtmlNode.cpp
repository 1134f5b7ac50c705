#include "Vantrel/html/Vantrel.HtmlNode.h"

#include "Vantrel/html/Vantrel.HtmlNodeArena.h"

#include <cstddef>

namespace {

using VantrelHtmlParser::Detail::ParseArena;
using VantrelHtmlParser::Detail::TNodeArena;

// The block offset that operator new found for the node being made (a new
// expression calls the constructor right after it).
thread_local uint32_t NewNodeOffset = 0;

} // namespace

TVantrelHtmlNode::TVantrelHtmlNode(TVantrelHtmlNodeKind kind) : Kind(kind), ArenaOffset(NewNodeOffset)
{
  NewNodeOffset = 0; // a node made without new (on the stack, say) is in no arena
}

void* TVantrelHtmlNode::operator new(size_t size)
{
  TNodeArena* arena = ParseArena;
  if (!arena) {
    NewNodeOffset = 0;
    return ::operator new(size);
  }
  return arena->Take(size, NewNodeOffset);
}

void TVantrelHtmlNode::operator delete(TVantrelHtmlNode* node, std::destroying_delete_t)
{
  const uint32_t offset = node->ArenaOffset;
  node->~TVantrelHtmlNode();
  if (offset == 0) {
    ::operator delete(static_cast<void*>(node));
    return;
  }
  auto* block = reinterpret_cast<TNodeArena::TBlock*>(reinterpret_cast<char*>(node) - offset);
  TNodeArena::Poison(node, sizeof(TVantrelHtmlNode));
  block->Arena->Release();
}

TVantrelHtmlNode::~TVantrelHtmlNode()
{
  if (Children.empty())
    return;
  // Frees the subtree without recursion, so that deep trees cannot exhaust
  // the stack: nodes with children wait in pending, the others go at once.
  std::vector<std::unique_ptr<TVantrelHtmlNode>> pending;
  pending.swap(Children);
  while (!pending.empty()) {
    std::unique_ptr<TVantrelHtmlNode> n = std::move(pending.back());
    pending.pop_back();
    for (auto& c : n->Children)
      if (c->Children.empty())
        c.reset();
      else
        pending.push_back(std::move(c));
    n->Children.clear();
  }
}

size_t TVantrelHtmlNode::IndexOf(const TVantrelHtmlNode* child) const
{
  for (size_t i = Children.size(); i-- > 0;)
    if (Children[i].get() == child)
      return i;
  return Children.size();
}

std::unique_ptr<TVantrelHtmlNode> TVantrelHtmlNode::RemoveChild(TVantrelHtmlNode* child)
{
  const size_t i = IndexOf(child);
  if (i == Children.size())
    return nullptr;
  std::unique_ptr<TVantrelHtmlNode> owned = std::move(Children[i]);
  Children.erase(Children.begin() + static_cast<std::ptrdiff_t>(i));
  owned->Parent = nullptr;
  return owned;
}

namespace {
std::unique_ptr<TVantrelHtmlNode> Detach(TVantrelHtmlNode* child)
{
  // A node without a parent is owned elsewhere (or by nobody we know of) and is left alone.
  return child->Parent ? child->Parent->RemoveChild(child) : nullptr;
}
} // namespace

namespace {
// The first room of a child list: most nodes with children have one or two.
constexpr size_t kFirstChildRoom = 2;
} // namespace

TVantrelHtmlNode* TVantrelHtmlNode::AppendChild(std::unique_ptr<TVantrelHtmlNode> child)
{
  child->Parent = this;
  if (Children.capacity() == 0)
    Children.reserve(kFirstChildRoom);
  Children.push_back(std::move(child));
  return Children.back().get();
}

TVantrelHtmlNode* TVantrelHtmlNode::AppendChild(TVantrelHtmlNode* child)
{
  auto owned = Detach(child);
  return owned ? AppendChild(std::move(owned)) : nullptr;
}

TVantrelHtmlNode* TVantrelHtmlNode::InsertBefore(std::unique_ptr<TVantrelHtmlNode> child, TVantrelHtmlNode* reference)
{
  const size_t i = reference ? IndexOf(reference) : Children.size();
  child->Parent = this;
  TVantrelHtmlNode* raw = child.get();
  if (Children.capacity() == 0)
    Children.reserve(kFirstChildRoom);
  Children.insert(Children.begin() + static_cast<std::ptrdiff_t>(i), std::move(child));
  return raw;
}

TVantrelHtmlNode* TVantrelHtmlNode::InsertBefore(TVantrelHtmlNode* child, TVantrelHtmlNode* reference)
{
  auto owned = Detach(child);
  return owned ? InsertBefore(std::move(owned), reference) : nullptr;
}

void TVantrelHtmlNode::MoveChildren(TVantrelHtmlNode& from)
{
  for (auto& c : from.Children) {
    c->Parent = this;
    Children.push_back(std::move(c));
  }
  from.Children.clear();
}

std::unique_ptr<TVantrelHtmlNode> TVantrelHtmlNode::Clone() const
{
  auto n = std::make_unique<TVantrelHtmlNode>(Kind);
  n->Name = Name;
  n->Tag = Tag;
  n->Data = Data;
  n->Namespace = Namespace;
  n->Attributes = Attributes;
  return n;
}

std::string TVantrelHtmlNode::GetAttribute(std::string_view name) const
{
  for (const auto& a : Attributes)
    if (a.Name == name)
      return a.Value;
  return std::string();
}

bool TVantrelHtmlNode::HasAttribute(std::string_view name) const
{
  for (const auto& a : Attributes)
    if (a.Name == name)
      return true;
  return false;
}
