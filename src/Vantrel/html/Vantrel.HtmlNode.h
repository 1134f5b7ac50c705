// The nodes of a parsed HTML tree: the document, elements, text, white
// space and comments, with the tree operations that the parser and the
// document use.
#pragma once

#include "Vantrel/html/Vantrel.HtmlTokenizer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

enum TVantrelHtmlNodeKind : uint8_t { nkDocument = 0, nkElement = 1, nkText = 2, nkWhitespace = 3, nkComment = 4 };
enum TVantrelNamespace : uint8_t { nsHtml = 0, nsSvg = 1, nsMathMl = 2 };
enum TVantrelQuirksMode : uint8_t { qmNoQuirks = 0, qmQuirks = 1, qmLimitedQuirks = 2 };

// The nodes of one parse come from one arena that the tree owns as a whole:
// it goes at once when the last of its nodes is deleted, so a node removed
// from the tree stays valid for as long as its owner keeps it. Nodes made
// outside a parse come from the heap.
class TVantrelHtmlNode final {
public:
  explicit TVantrelHtmlNode(TVantrelHtmlNodeKind kind);
  ~TVantrelHtmlNode();
  TVantrelHtmlNode(const TVantrelHtmlNode&) = delete;
  TVantrelHtmlNode& operator=(const TVantrelHtmlNode&) = delete;
  static void* operator new(size_t size);
  static void operator delete(TVantrelHtmlNode* node, std::destroying_delete_t);

  TVantrelHtmlNodeKind Kind;
  TVantrelNamespace Namespace = nsHtml;
  TVantrelQuirksMode QuirksMode = qmNoQuirks;

private:
  friend struct TVantrelParserAccess;
  uint8_t Tag = 0;      // the tree builder's id of Name while it parses (0: a name it has no id for)
  uint32_t ArenaOffset; // the node's offset in its arena block; 0 for a node not in an arena

public:
  std::string Name;
  std::string Data;
  TVantrelHtmlAttributeList Attributes;
  std::vector<std::unique_ptr<TVantrelHtmlNode>> Children;
  TVantrelHtmlNode* Parent = nullptr;

  // Detaches the child from its old parent and appends it.
  TVantrelHtmlNode* AppendChild(std::unique_ptr<TVantrelHtmlNode> child);
  TVantrelHtmlNode* AppendChild(TVantrelHtmlNode* child);
  // Inserts before reference, or appends when reference is no child.
  TVantrelHtmlNode* InsertBefore(TVantrelHtmlNode* child, TVantrelHtmlNode* reference);
  TVantrelHtmlNode* InsertBefore(std::unique_ptr<TVantrelHtmlNode> child, TVantrelHtmlNode* reference);
  // Removes the child and hands ownership to the caller.
  std::unique_ptr<TVantrelHtmlNode> RemoveChild(TVantrelHtmlNode* child);
  // Appends every child of from, in order.
  void MoveChildren(TVantrelHtmlNode& from);
  // Same kind, name, data, namespace and attributes; no children, no parent.
  std::unique_ptr<TVantrelHtmlNode> Clone() const;
  std::string GetAttribute(std::string_view name) const;
  bool HasAttribute(std::string_view name) const;
  bool IsHtml(std::string_view name) const
  {
    return Kind == nkElement && Namespace == nsHtml && Name.size() == name.size() && !name.empty() &&
           Name[0] == name[0] && Name.compare(1, std::string::npos, name.substr(1)) == 0;
  }

private:
  size_t IndexOf(const TVantrelHtmlNode* child) const; // searched from the end; size() when absent
};
