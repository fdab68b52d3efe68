/*
 * Builds and searches an in-memory tree of keys and values, matched in any letter case through
 * folded names. Each node keeps its children sorted by folded name, so Find and Child share one
 * binary search through LowerBound, and Child inserts only at the spot that search returns, which
 * keeps the order. Values stay in the order they were first set and are matched by a linear scan.
 */
#include "serial/platform/registry/ViewTree.h"

#include <algorithm>

#include "serial/platform/registry/Names.h"

namespace serial::platform::registry {

// The folded name is computed once here, so searches compare children without folding them again.
ViewNode::ViewNode(std::u16string name) : name_(std::move(name)), folded_(Folded(name_)) {}

std::vector<std::unique_ptr<ViewNode>>::const_iterator ViewNode::LowerBound(std::u16string_view folded) const {
  return std::lower_bound(children_.begin(), children_.end(), folded,
                          [](const std::unique_ptr<ViewNode>& child, std::u16string_view name) {
                            // children_ must stay sorted by this comparison for the binary search
                            // to be correct.
                            return CompareFolded(child->folded_, name) < 0;
                          });
}

const ViewNode* ViewNode::Find(std::u16string_view name) const {
  const std::u16string folded = Folded(name);
  const auto found = LowerBound(folded);
  // The lower bound is the first child not before the name; only an equal folded name is a match.
  return found != children_.end() && (*found)->folded_ == folded ? found->get() : nullptr;
}

const ViewNode* ViewNode::FindPath(const std::vector<std::u16string>& names) const {
  const ViewNode* node = this;
  for (const std::u16string& name : names) {
    // Stops at the first missing name; an empty list gives this node itself.
    if (node = node->Find(name); node == nullptr) return nullptr;
  }
  return node;
}

const ViewValue* ViewNode::FindValue(std::u16string_view name) const {
  const std::u16string folded = Folded(name);
  for (const ViewValue& value : values_) {
    if (Folded(value.name) == folded) return &value;
  }
  return nullptr;
}

ViewNode& ViewNode::Child(std::u16string_view name) {
  const std::u16string folded = Folded(name);
  const auto found = LowerBound(folded);
  if (found != children_.end() && (*found)->folded_ == folded) return **found;
  return **children_.insert(found, std::make_unique<ViewNode>(std::u16string(name)));
}

ViewNode& ViewNode::Path(const std::vector<std::u16string>& names) {
  ViewNode* node = this;
  for (const std::u16string& name : names) node = &node->Child(name);
  return *node;
}

void ViewNode::SetValue(std::u16string_view name, DWORD type, std::vector<BYTE> data) {
  const std::u16string folded = Folded(name);
  for (ViewValue& value : values_) {
    // Replacing keeps the name as first spelled and the value's place in the order.
    if (Folded(value.name) == folded) {
      value.type = type;
      value.data = std::move(data);
      return;
    }
  }
  values_.push_back({std::u16string(name), type, std::move(data)});
}

void ViewNode::SetText(std::u16string_view name, std::u16string_view text) { SetValue(name, REG_SZ, TextData(text)); }

// Each unit goes low byte first, so u"A" gives 41 00 00 00.
std::vector<BYTE> TextData(std::u16string_view text) {
  std::vector<BYTE> data;
  data.reserve((text.size() + 1) * 2);
  for (const char16_t unit : text) {
    data.push_back(static_cast<BYTE>(unit & 0xFF));
    data.push_back(static_cast<BYTE>(unit >> 8));
  }
  data.push_back(0);
  data.push_back(0);
  return data;
}

}  // namespace serial::platform::registry
