#pragma once
// A workbook that holds one of everything the JSON document carries, for
// the document tests.

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/value.h"
#include "model/b64.h"
#include "model/document.h"
#include "model/style/style_json.h"

namespace document_fixture {

namespace json = quarn_core::json;
using namespace quarn_model;
using quarn_core::Array;
using quarn_core::CellError;
using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_core::date::DateSystem;

template <class T>
T parse(std::string_view text) {
  auto v = json::from_text<T>(text);
  EXPECT_TRUE(v) << text << ": " << (v ? "" : v.error().text());
  return v ? std::move(*v) : T{};
}

inline features::Anchor anchor_at(std::uint32_t row, std::uint32_t col) {
  features::Anchor a;
  a.cell = CellRef{row, col};
  a.dx = 1.5f;
  a.width = 120;
  a.height = 80;
  return a;
}

// A workbook that uses every kind of record the document holds (compiled
// once, in document_fixture.cpp).
Workbook varied_workbook();

}  // namespace document_fixture
