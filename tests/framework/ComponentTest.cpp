/*
 * Tests TComponent's loading bracket, which sets csLoading until Loaded runs, and its ownership,
 * where an owner deletes the components it still holds and drops one that was deleted before it.
 */
#include "serial/framework/Component.h"

#include <gtest/gtest.h>

#include <vector>

namespace serial {
namespace {

class TProbe : public TComponent {
 public:
  TProbe(TComponent* AOwner, std::vector<TComponentState>* seen = nullptr, bool* destroyed = nullptr)
      : TComponent(AOwner), seen_(seen), destroyed_(destroyed) {}
  ~TProbe() override {
    if (destroyed_ != nullptr) *destroyed_ = true;
  }

 protected:
  // Records the state before and after the base Loaded, which shows that the base clears
  // csLoading; seen_ must be set wherever loading ends.
  void Loaded() override {
    seen_->push_back(ComponentState());
    TComponent::Loaded();
    seen_->push_back(ComponentState());
  }

 private:
  std::vector<TComponentState>* seen_;
  bool* destroyed_;
};

TEST(Component, LoadingBracketSetsLoadingUntilLoadedRuns) {
  std::vector<TComponentState> seen;
  TProbe probe(nullptr, &seen);
  probe.SetDesigning(true);
  probe.BeginLoading();
  EXPECT_EQ(probe.ComponentState(), (TComponentState{csLoading, csDesigning}));
  probe.EndLoading();
  EXPECT_EQ(seen, (std::vector<TComponentState>{{csLoading, csDesigning}, {csDesigning}}));
  probe.SetDesigning(false);
  EXPECT_TRUE(probe.ComponentState().Empty());
}

TEST(Component, OwnerDeletesWhatItOwnsAndForgetsWhatWentFirst) {
  bool firstGone = false;
  bool secondGone = false;
  {
    TComponent owner(nullptr);
    auto* first = new TProbe(&owner, nullptr, &firstGone);
    auto* second = new TProbe(&owner, nullptr, &secondGone);
    second->SetName(u"ComPort1");
    EXPECT_EQ(second->Owner(), &owner);
    EXPECT_EQ(owner.Components(), (std::vector<TComponent*>{first, second}));
    // Deleting an owned component takes it off its owner's list, so the owner's destructor later
    // deletes only second.
    delete first;
    EXPECT_EQ(owner.Components(), (std::vector<TComponent*>{second}));
    EXPECT_EQ(second->Name(), u"ComPort1");
  }
  EXPECT_TRUE(firstGone);
  EXPECT_TRUE(secondGone);
}

}  // namespace
}  // namespace serial
