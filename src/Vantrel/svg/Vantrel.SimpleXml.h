// A small, forgiving XML reader for SVG documents: elements and text only,
// namespace prefixes dropped, nesting limited to 256 levels; it never fails
// on malformed input.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TDOMNode {
public:
  enum : uint8_t { ntElement = 0, ntText = 1 };

  explicit TDOMNode(uint8_t type) : NodeType(type) {}
  virtual ~TDOMNode();
  TDOMNode(const TDOMNode&) = delete;
  TDOMNode& operator=(const TDOMNode&) = delete;

  uint8_t NodeType;
  std::string NodeValue;          // text of a text node
  TDOMNode* FirstChild = nullptr; // children are owned
  TDOMNode* LastChild = nullptr;
  TDOMNode* NextSibling = nullptr;
  TDOMNode* PreviousSibling = nullptr;
  TDOMNode* ParentNode = nullptr;

  // Links child (taking ownership) as the last child.
  void AppendChild(std::unique_ptr<TDOMNode> child);
};

class TDOMElement : public TDOMNode {
public:
  TDOMElement() : TDOMNode(ntElement) {}
  std::string TagName; // lower case, without namespace prefix
  std::vector<std::string> AttributeNames;
  std::vector<std::string> AttributeValues;

  // Value of the first attribute of exactly that name; empty when none.
  std::string GetAttribute(std::string_view name) const;
};

class TXMLDocument : public TDOMNode {
public:
  TXMLDocument() : TDOMNode(ntElement) {}
  std::unique_ptr<TDOMElement> DocumentElement;
};

// Nil when no root element is found. The caller owns the document.
std::unique_ptr<TXMLDocument> ParseXml(const std::string& text);
