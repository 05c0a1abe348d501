#pragma once
// A handle on package content kept from a source workbook package (parts,
// relationships, XML fragments, sheet entries the model does not hold). The
// model only carries it: the workbook holds one for the whole package and a
// sheet imported from a package one for its worksheet. The package reader
// fills it and the package writer writes it back; both live in the file
// component, which derives its concrete content from Preserved.

#include <memory>

namespace quarn_model::preserved {

// The base of every kind of kept package content. Held read-only and shared
// between workbook copies; never changed in place.
class Preserved {
 public:
  virtual ~Preserved() = default;

 protected:
  Preserved() = default;
  Preserved(const Preserved&) = default;
  Preserved& operator=(const Preserved&) = default;
};

// Null: nothing kept.
using PreservedRef = std::shared_ptr<const Preserved>;

}  // namespace quarn_model::preserved

namespace quarn_model {
using preserved::Preserved;
using preserved::PreservedRef;
}  // namespace quarn_model
