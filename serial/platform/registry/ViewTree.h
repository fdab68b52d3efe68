#pragma once
// A read-only tree of keys and values held in memory: what the views of the machine root serve.
// Built once, then shared by every handle opened into it. Internal to the registry.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "serial/platform/Registry.h"

namespace serial::platform::registry {

struct ViewValue {
  std::u16string name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

class ViewNode {
 public:
  explicit ViewNode(std::u16string name = {});

  const std::u16string& Name() const { return name_; }
  // Children in enumeration order; values in the order they were set.
  const std::vector<std::unique_ptr<ViewNode>>& Children() const { return children_; }
  const std::vector<ViewValue>& Values() const { return values_; }

  // The child of that name in any letter case; null when there is none.
  const ViewNode* Find(std::u16string_view name) const;
  const ViewNode* FindPath(const std::vector<std::u16string>& names) const;
  const ViewValue* FindValue(std::u16string_view name) const;

  // Building: the child of that name, added when missing; a value set or replaced.
  ViewNode& Child(std::u16string_view name);
  ViewNode& Path(const std::vector<std::u16string>& names);
  void SetValue(std::u16string_view name, DWORD type, std::vector<BYTE> data);
  void SetText(std::u16string_view name, std::u16string_view text);

 private:
  std::vector<std::unique_ptr<ViewNode>>::const_iterator LowerBound(std::u16string_view folded) const;

  std::u16string name_;
  std::u16string folded_;
  std::vector<std::unique_ptr<ViewNode>> children_;
  std::vector<ViewValue> values_;
};

// The bytes of a REG_SZ value: UTF-16LE with the terminating null.
std::vector<BYTE> TextData(std::u16string_view text);

}  // namespace serial::platform::registry
