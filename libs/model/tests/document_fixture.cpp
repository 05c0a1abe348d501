// The varied workbook the document tests share, compiled once.
#include "model/tests/document_fixture.h"

namespace document_fixture {

// Builds on the one sheet a default workbook starts with, appends two more, then sets the
// workbook-wide parts. Tests count on details here: three sheets, active sheet 1, two comments and
// one cell picture on the first sheet, and no macros. A change to any of these has to go together
// with the round-trip test.
Workbook varied_workbook() {
  Workbook wb;
  Style bold;
  bold.font.bold = true;
  bold.font.size = 14.5f;
  bold.num_fmt = NumFmt("0.00%");
  // Styles have to be interned before the cells and lines below, which carry only the id. The bold
  // id is used twice, by cell (0, 2) and by column 2.
  const StyleId bold_id = wb.styles.intern(bold);
  Style wrap;
  wrap.align.wrap = true;
  wrap.protection.locked = false;
  const StyleId wrap_id = wb.styles.intern(wrap);

  Sheet& s1 = *wb.sheet_mut(0);
  // A two-byte UTF-8 character, a quote and a backslash: the last two must be escaped in JSON, and
  // the first must come through as the same two bytes.
  s1.name = "Data \xc3\xa9\"\\";
  s1.cells.set(0, 0, Cell(Value::number(1.5)));
  s1.cells.set(0, 1, Cell(Value::text("h\xc3\xa9llo\n\t\"q\"")));
  s1.cells.set(0, 2, Cell(Value::boolean(true), bold_id));
  s1.cells.set(0, 3, Cell(Value::error(CellError::Div0)));
  s1.cells.set(1, 0, Cell(Value::array(Array::row({Value::number(1), Value::text("x"), Value()}))));
  // Negative zero compares equal to 0.0, so a value comparison cannot tell whether the sign
  // survived; only the written text can.
  s1.cells.set(1, 1, Cell(Value::number(-0.0)));
  s1.cells.set(1, 2, Cell(Value::number(1e300)));
  s1.cells.set(1, 3, Cell(Value::number(1e-7)));
  s1.cells.set(70, 5, Cell(Value(), wrap_id));  // format-only, second band
  {
    Cell c = Cell::with_formula(Formula::make("=SUM(A1:B2)*2"));
    // The result is set by hand beside the formula; nothing in the fixture calculates it.
    c.value = Value::number(3);
    s1.cells.set(2, 0, c);
    Formula arr = Formula::make("A1:A3");
    // Zero-based and inclusive, so this is B3:B5, and its first cell is the one the formula is
    // stored in below.
    arr.array = RangeRef{{2, 1}, {4, 1}};
    s1.cells.set(2, 1, Cell::with_formula(arr));
    Formula dyn = Formula::make("SEQUENCE(3)");
    dyn.dynamic = true;
    s1.cells.set(2, 2, Cell::with_formula(dyn));
    Cell py(Value::number(7));
    py.py = PyCodeRef::make(PyCode::make("x = 1\nx + 6"));
    s1.cells.set(3, 0, py);
  }
  // The bytes include 0 and 255, so they cannot pass through as plain text or stop at a zero byte.
  s1.set_picture(5, 5, PictureRef::make(CellPicture{{1, 2, 3, 0, 255}, "image/png", "a picture"}));
  // The fields are positional: size, hidden, outline, collapsed, style, custom. This column is
  // visible and sized, with a style; column 10 below is hidden and collapsed, with neither size
  // nor style.
  s1.cols.set(2, LineInfo{120.5f, false, 1, false, bold_id, true});
  s1.cols.set(10, LineInfo{std::nullopt, true, 0, true, std::nullopt, false});
  s1.rows.set(3, LineInfo{30.0f, false, 2, true, std::nullopt, true});
  s1.default_col_width = 70.25f;
  s1.default_row_height = 21.0f;
  s1.merges.push_back(RangeRef{{10, 0}, {11, 2}});
  s1.freeze = std::pair<std::uint32_t, std::uint32_t>{1, 2};
  s1.tab_color = Color::rgb(0xFF8800);
  s1.show_gridlines = false;
  s1.show_formulas = true;
  s1.show_outline_symbols = false;
  s1.summary_below = false;
  s1.right_to_left = true;
  s1.zoom = 135;
  // Records given as JSON depend on the reader under test: a text that fails to parse records a
  // test failure and leaves a default record in its place.
  s1.cond_formats.push_back(parse<features::CondFormat>(
      R"({"ranges":[{"start":[0,0],"end":[1,1]}],"rule":{"ColorScale":{"stops":[["Min","Auto"],)"
      R"([{"Formula":"A1"},{"Rgb":1}]]}},"priority":1,"stop_if_true":false})"));
  {
    features::Validation v;
    v.ranges.push_back(RangeRef{{0, 0}, {9, 0}});
    v.kind = features::ValidationKind::List;
    // The quotes are part of the stored string, so they need escaping when it is written.
    v.f1 = "\"a,b,c\"";
    v.f2 = "x";
    v.error_message = "pick one";
    s1.validations.push_back(v);
  }
  // The ids run from 1 to 6 over the table, chart, image, shape, slicer and pivot, so no two of
  // these objects share one.
  s1.tables.push_back(parse<features::Table>(
      R"({"id":1,"name":"T","range":{"start":[20,0],"end":[23,1]},"header_row":true,"totals_row":true,)"
      R"("columns":[{"name":"A","totals":"Sum","xml":{"map_id":1,"xpath":"/a","data_type":"s","denormalized":false}}],)"
      R"("style":"","banded_rows":true,"banded_cols":false,"first_col":false,"last_col":false,)"
      R"("filter_button":true,"filter":[[0,{"AboveAverage":true}]],"table_type":"xml","connection_id":2})"));
  s1.autofilter = parse<features::AutoFilter>(
      R"({"range":{"start":[0,0],"end":[9,3]},"criteria":[[1,{"Values":{"values":["a"],"blanks":true}}],)"
      R"([2,{"Custom":{"a":["=","1"],"b":null,"and":false}}],[3,{"Icon":{"set":"3Arrows","id":1}}]]})");
  s1.comments[CellRef{0, 0}] = parse<features::Comment>(
      R"({"author":"A","text":"t","replies":[["B","r"]],"threaded":true,"resolved":false,"visible":false,)"
      R"("dates":["2024"],"note_box":{"from":[0,0,0,0],"to":[1,1,1,1],"size_pt":[1.5,2.0]}})");
  // A default comment beside the filled one above, so both a full and a bare record go through the
  // writer.
  s1.comments[CellRef{27, 30}] = features::Comment{};
  s1.hyperlinks[CellRef{0, 1}] = parse<features::Hyperlink>(R"({"target":"https://x","tooltip":"t","external":true})");
  {
    features::Chart c;
    c.id = 2;
    c.anchor = anchor_at(30, 0);
    c.title = "Sales";
    features::Series ser;
    ser.name = "S";
    ser.values = "Sheet1!$A$1:$A$3";
    ser.color = Color::theme(4, -250);
    c.series.push_back(ser);
    s1.charts.push_back(c);
    features::Image img;
    img.id = 3;
    img.anchor = anchor_at(40, 1);
    // The bytes sit behind a shared pointer to const data, so copies of the pointer share one
    // buffer that none of them can change.
    img.data = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'});
    img.mime = "image/png";
    img.alt = "logo";
    s1.images.push_back(img);
    features::Shape sh;
    sh.id = 4;
    sh.kind = features::ShapeKind::Equation;
    sh.anchor = anchor_at(50, 2);
    sh.text = "x^2+\\frac{1}{2}";
    s1.shapes.push_back(sh);
  }
  s1.sparklines.push_back(
      parse<features::Sparkline>(R"({"cell":[0,0],"source":"A1:A5","kind":"Line","color":{"Theme":[1,2]},"markers":true})"));
  s1.slicers.push_back(parse<features::Slicer>(
      R"({"id":5,"table":"T","column":"C","caption":"C","anchor":{"cell":[0,0],"dx":0,"dy":0,"width":1,)"
      R"("height":1},"selected":["a"],"columns":2})"));
  {
    features::PivotTable p;
    p.id = 6;
    p.source = "Sheet1!A1:B9";
    p.anchor = CellRef{0, 8};
    features::PivotField f;
    f.source_col = "Region";
    p.rows.push_back(f);
    features::PivotValue v;
    v.source_col = "Sales";
    v.name = "Sum of Sales";
    p.values.push_back(v);
    s1.pivots.push_back(p);
  }
  s1.protection = parse<features::SheetProtection>(
      R"({"password":{"Iterated":{"algorithm":"SHA-512","hash":"aA==","salt":"bA==","spin_count":5}},)"
      R"("select_locked":true,"select_unlocked":true,"format_cells":false,"format_columns":false,)"
      R"("format_rows":false,"insert_columns":false,"insert_rows":false,"delete_columns":false,)"
      R"("delete_rows":false,"sort":false,"autofilter":false})");
  s1.edit_ranges.push_back(
      parse<features::EditRange>(R"({"title":"R","ranges":[{"start":[0,0],"end":[1,1]}],"password":{"Legacy":3}})"));
  s1.print.orientation = Orientation::Landscape;
  s1.print.print_area = RangeRef{{0, 0}, {20, 5}};
  s1.print.header = "&LLeft&RPage &P";
  s1.print.row_breaks = {10, 20};
  s1.view_active = CellRef{4, 3};
  s1.view_top_left = CellRef{2, 1};
  s1.view = SheetViewMode::PageBreakPreview;

  Sheet s2("Second");
  s2.visibility = Visibility::VeryHidden;
  // The last cell of a grid of 1048576 rows by 16384 columns, in zero-based indexes, which tests
  // the largest row and column keys.
  s2.cells.set(1048575, 16383, Cell(Value::text("corner")));
  s2.view = SheetViewMode::PageLayout;
  wb.sheets.push_back(SheetRef::make(std::move(s2)));
  Sheet s3("Empty");
  s3.visibility = Visibility::Hidden;
  wb.sheets.push_back(SheetRef::make(std::move(s3)));

  wb.names.push_back(DefinedName{"Rate", std::nullopt, "0.05", "a rate", false});
  // The scope 1 matches the index of "Second", the sheet the formula names; the name above has no
  // scope and is workbook-wide.
  wb.names.push_back(DefinedName{"Local", 1, "Second!$A$1", "", true});
  wb.theme.name = "Custom";
  // From here on the values differ from those of a new workbook (D1900, 100 iterations, a change
  // of 0.001), so a field lost in reading would fall back to its default and show up in the
  // comparison.
  wb.date_system = DateSystem::D1904;
  wb.calc.mode = CalcMode::Manual;
  wb.calc.iterative = true;
  wb.calc.max_iterations = 250;
  wb.calc.max_change = 0.0001;
  wb.calc.precision_as_displayed = true;
  // A new workbook leaves this key out, as it does the view, structure password, phonetics and
  // delimiter; the values set here make those keys appear.
  wb.show_objects = ShowObjects::Placeholders;
  wb.set_active_sheet(1);
  wb.view.tab_ratio = 500;
  wb.view.show_vertical_scroll = false;
  wb.props = DocProps{"T", "S", "A", "C", "K", "D"};
  wb.protected_structure = true;
  wb.structure_password = features::PasswordHash::legacy(0xCAFE);
  // The second list is empty, to keep an empty list apart from a missing one.
  wb.custom_lists = {{"Lo", "Mid", "Hi"}, {}};
  wb.cell_styles.emplace_back("Heading", bold);
  wb.phonetics.push_back(PhoneticString{"漢字", {PhoneticRun{0, 2, "かんじ"}}, PhoneticProps{3, "Hiragana", std::nullopt}});
  wb.phonetics.push_back(PhoneticString{"x", {}, std::nullopt});
  wb.vba_project = b64::SharedBytes::make(b64::Bytes{0xD0, 0xCF, 0x11, 0xE0});
  wb.csv_delimiter = static_cast<std::uint8_t>(';');
  return wb;
}

}  // namespace document_fixture
