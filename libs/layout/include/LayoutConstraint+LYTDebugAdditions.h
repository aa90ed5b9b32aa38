#pragma once
// One-line descriptions of layout constraints, any constraint of the process whether the builder
// made it or not, that name views and constraints by their debugging keys where they are set:
//     <LYTLayoutConstraint:x NSView:a.left == NSView:b.left + 10 ^low>

#include <map>
#include <string>

#include "LYTObject.h"
#include "layout/view.h"

namespace LYTDebugAdditions {

// Built once on first use and shared from then on; safe to read from any thread.
const std::map<layout::Relation, std::string>& layoutRelationDescriptionsByValue();
const std::map<layout::Attribute, std::string>& layoutAttributeDescriptionsByValue();
const std::map<layout::Priority, std::string>& layoutPriorityDescriptionsByValue();

// "<class>:<key>" for a keyed view or builder constraint, "<class>:<address>" otherwise;
// "(null)" for nothing.
std::string descriptionForObject(const layout::View* view);
std::string descriptionForObject(const layout::LayoutConstraint* constraint);

std::string description(const layout::LayoutConstraint& constraint);

}  // namespace LYTDebugAdditions
