#pragma once
// A platform layout constraint made by this builder: it carries a key that names it in
// descriptions, and only constraints of this class are matched when updating.

#include "LYTObject.h"
#include "layout/view.h"

class LYTLayoutConstraint : public layout::LayoutConstraint {
 public:
  const LYTObject& lyt_key() const { return key_; }
  void setLyt_key(LYTObject key) { key_ = std::move(key); }
  const char* className() const override { return "LYTLayoutConstraint"; }

 private:
  LYTObject key_;
};
