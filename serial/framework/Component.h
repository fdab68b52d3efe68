#pragma once
// The component base: a named persistent object with an owner, and the states that tell whether
// it is still being set up from a stored description or lives in a design environment.

#include <cstdint>
#include <vector>

#include "serial/framework/Persistent.h"
#include "serial/framework/Set.h"
#include "serial/framework/String.h"

namespace serial {

enum TComponentStateFlag : std::uint8_t { csLoading, csDesigning };
using TComponentState = TSet<TComponentStateFlag, std::uint8_t>;

class TComponent : public TPersistent {
 public:
  // An owned component must be made with new: the owner deletes it when the owner is destroyed.
  // A component destroyed first leaves its owner's list.
  explicit TComponent(TComponent* AOwner);
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;
  ~TComponent() override;

  TComponent* Owner() const { return owner_; }
  // The components this one owns, in the order they were made.
  const std::vector<TComponent*>& Components() const { return components_; }

  const String& Name() const { return name_; }
  void SetName(const String& Name) { name_ = Name; }

  TComponentState ComponentState() const { return state_; }

  // The bracket of a load from a stored description: BeginLoading sets csLoading; the reader
  // then sets the stored properties; EndLoading calls Loaded, whose base version clears
  // csLoading, so a derived Loaded acts on the values read.
  void BeginLoading() { state_.Include(csLoading); }
  void EndLoading() { Loaded(); }

  // Marks the component as living in (or leaving) a design environment.
  void SetDesigning(bool designing);

  String ClassName() const override { return u"TComponent"; }

 protected:
  // Called once the stored properties have been read; derived classes call the base first.
  virtual void Loaded();

 private:
  TComponent* owner_;
  std::vector<TComponent*> components_;
  String name_;
  TComponentState state_;
};

}  // namespace serial
