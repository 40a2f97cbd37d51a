// The one write conversion: a table of column types × written values, each
// converted to the column's kind or refused naming the column; whatever is
// accepted reads back through the column's scan.
#include "core/processor/write/column_coercion.h"

#include <gtest/gtest.h>

#include "core/processor/scan/scan_column.h"

namespace tolv::processor::write {
namespace column_coercion_test {

// The type byte names only the outer kind, such as List; the declared text, when given, adds the
// item or field types. A text that does not parse is reported as a failure, and the column then
// goes on without a declared type.
StorageColumn column(std::string name, LogicalType type, std::string declared = "") {
  StorageColumn c{std::move(name), false, 0, static_cast<uint8_t>(type)};
  if (!declared.empty()) {
    auto parsed = parse_column_type(declared);
    EXPECT_TRUE(parsed.has_value()) << declared;
    if (parsed) c.declared = std::make_shared<const ColumnType>(std::move(*parsed));
  }
  return c;
}

Value s(std::string text) { return Value::string(std::move(text)); }
Value list(ValueList items) { return Value::list(std::move(items)); }

// Each written value is converted once, compared with the value expected in storage, and then
// handed to the scan's column builder.
TEST(ColumnCoercion, ConvertsWhatTheCsvReaderWouldRead) {
  struct Case {
    StorageColumn column;
    Value written;
    Value stored;
  };
  // Dates count days from 1970-01-01, and times count microseconds: 01:02:03.5 is 3723.5 seconds,
  // stored as 3723500000. The largest UInt128 is given as text because no Int64 can hold it. A
  // declared list converts each item and keeps its Nulls, while an undeclared one keeps its items
  // as written, even of mixed kinds. A struct gets Null for a field that was not written, and a
  // union takes the member that fits: text goes to s, and Int32 4 goes to n as an Int64.
  const std::vector<Case> cases = {
      {column("d", LogicalType::Date), s("2021-05-06"), Value::date(18753)},
      {column("t", LogicalType::Timestamp), s("2020-01-02 03:04:05"), Value::timestamp(1577934245000000)},
      {column("t", LogicalType::TimestampSec), s("2020-01-02 03:04:05"), Value::timestamp_sec(1577934245)},
      {column("t", LogicalType::TimestampTz), s("1970-01-01"), Value::timestamp_tz(0)},
      {column("i", LogicalType::Interval), s("2 days 3 us"), Value::interval(0, 2, 3)},
      {column("b", LogicalType::Blob), s("a\\x00"), Value::blob({'a', 0})},
      {column("h", LogicalType::Time), s("01:02:03.5"), Value::dtime(3723500000)},
      {column("u", LogicalType::UInt128), Value::int64(5), Value::uint128(5)},
      {column("u", LogicalType::UInt128), s("340282366920938463463374607431768211455"),
       Value::uint128(~static_cast<UInt128>(0))},
      {column("n", LogicalType::Int32), Value::float64(7.0), Value::int32(7)},
      {column("n", LogicalType::Int8), Value::int64(-128), Value::int8(-128)},
      {column("f", LogicalType::Float), Value::int64(3), Value::float32(3.0f)},
      {column("x", LogicalType::Double), Value::int32(2), Value::float64(2.0)},
      {column("l", LogicalType::List, "DOUBLE[]"), list({Value::int64(1), Value::null()}),
       list({Value::float64(1.0), Value::null()})},
      {column("l", LogicalType::List, "DOUBLE[]"), s("[1.5, 2]"), list({Value::float64(1.5), Value::float64(2.0)})},
      {column("l", LogicalType::List, "INT64[][]"), s("[[1,2],[]]"),
       list({list({Value::int64(1), Value::int64(2)}), list({})})},
      {column("l", LogicalType::List, "DATE[]"), list({s("1970-01-02")}), list({Value::date(1)})},
      {column("l", LogicalType::List), list({s("a"), Value::int64(1)}), list({s("a"), Value::int64(1)})},
      {column("m", LogicalType::Map, "MAP(STRING, INT64)"), Value::map({{s("k"), Value::int32(1)}}),
       Value::map({{s("k"), Value::int64(1)}})},
      {column("r", LogicalType::Struct, "STRUCT(a INT64, b STRING)"), Value::struct_value({{"b", s("x")}}),
       Value::struct_value({{"a", Value::null()}, {"b", s("x")}})},
      {column("v", LogicalType::Union, "UNION(n INT64, s STRING)"), s("x"), Value::union_value("s", s("x"))},
      {column("v", LogicalType::Union, "UNION(n INT64, s STRING)"), Value::int32(4),
       Value::union_value("n", Value::int64(4))},
      {column("a", LogicalType::Any), s("anything"), s("anything")},
      {column("d", LogicalType::Date), Value::null(), Value::null()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column.name + " <- " + c.written.to_debug_string());
    // The value comes first and the column second; on refusal the result holds the message as a
    // plain string.
    auto stored = coerce_to_column(c.written, c.column);
    ASSERT_TRUE(stored.has_value()) << stored.error();
    EXPECT_EQ(*stored, c.stored);
    // The column's scan reads it back.
    const Value* cells[] = {&*stored};
    // The builder gets a pointer to the converted value, so stored has to live until the read is
    // done. Only success is asked for here, since the value was compared above.
    auto read = build_declared_column(c.column, cells);
    EXPECT_TRUE(read.has_value()) << (read ? "" : read.error().to_string());
  }
}

// The full message is compared, so the kind of the value, its debug form, the column's name and
// its type are all fixed by this table.
TEST(ColumnCoercion, RefusesWhatDoesNotConvertNamingTheColumn) {
  struct Case {
    StorageColumn column;
    Value written;
    std::string error;
  };
  // Several rows are the near misses of conversions accepted above. 7.0 fits an Int32 but 2.5
  // would lose its fraction; 5 fits a UInt128 but -1 is below its range; text is read for a
  // UInt128 but not for an Int64. Empty text and the word null are not taken for Null in a Date
  // column. One bad item refuses the whole list, and the message shows the whole value and the
  // outer type List, not the item. A struct may lack a declared field but may not bring an unknown
  // one, such as z.
  const std::vector<Case> cases = {
      {column("d", LogicalType::Date), s("x"), "Cannot write String value String(\"x\") into column 'd' of type Date"},
      {column("d", LogicalType::Date), s(""), "Cannot write String value String(\"\") into column 'd' of type Date"},
      {column("d", LogicalType::Date), s("null"),
       "Cannot write String value String(\"null\") into column 'd' of type Date"},
      {column("d", LogicalType::Date), Value::int64(5), "Cannot write Int64 value Int64(5) into column 'd' of type Date"},
      {column("t", LogicalType::Timestamp), Value::date(1),
       "Cannot write Date value Date(Date(1)) into column 't' of type Timestamp"},
      {column("b", LogicalType::Blob), Value::int64(1), "Cannot write Int64 value Int64(1) into column 'b' of type Blob"},
      {column("h", LogicalType::Time), s("25:00:00"),
       "Cannot write String value String(\"25:00:00\") into column 'h' of type Time"},
      {column("u", LogicalType::UInt128), Value::int64(-1),
       "Cannot write Int64 value Int64(-1) into column 'u' of type UInt128"},
      {column("n", LogicalType::Int32), Value::float64(2.5),
       "Cannot write Double value Double(2.5) into column 'n' of type Int32"},
      {column("n", LogicalType::Int64), s("5"), "Cannot write String value String(\"5\") into column 'n' of type Int64"},
      {column("g", LogicalType::Bool), Value::int64(1), "Cannot write Int64 value Int64(1) into column 'g' of type Bool"},
      {column("s", LogicalType::String), Value::int64(1),
       "Cannot write Int64 value Int64(1) into column 's' of type String"},
      {column("l", LogicalType::List), s("[a]"), "Cannot write String value String(\"[a]\") into column 'l' of type List"},
      {column("l", LogicalType::List, "DOUBLE[]"), list({s("a")}),
       "Cannot write List value List([String(\"a\")]) into column 'l' of type List"},
      {column("l", LogicalType::List, "DOUBLE[]"), s("[1, x]"),
       "Cannot write String value String(\"[1, x]\") into column 'l' of type List"},
      {column("m", LogicalType::Map), list({}), "Cannot write List value List([]) into column 'm' of type Map"},
      {column("r", LogicalType::Struct, "STRUCT(a INT64)"), Value::struct_value({{"z", Value::int64(1)}}),
       "Cannot write Struct value Struct([(\"z\", Int64(1))]) into column 'r' of type Struct"},
      {column("v", LogicalType::Union, "UNION(n INT64)"), s("x"),
       "Cannot write String value String(\"x\") into column 'v' of type Union"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column.name + " <- " + c.written.to_debug_string());
    auto stored = coerce_to_column(c.written, c.column);
    // If a value is accepted by mistake, the converted value is printed, as there is no error to
    // show.
    ASSERT_FALSE(stored.has_value()) << stored->to_debug_string();
    EXPECT_EQ(stored.error(), c.error);
  }
}

}  // namespace column_coercion_test
}  // namespace tolv::processor::write
