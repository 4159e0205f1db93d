/*
 * Turns records read into a table's state into CSV, TSV or JSON Lines text. MakeRecordWriter picks
 * a writer by format; the caller calls Header once, then Record for each record. For each column,
 * a writer has ColumnValues fill its values_ vector from the record bytes and the table state,
 * reusing that vector for every column. The delimited writer gives each array element its own
 * field, while JSON keeps an array as one member. Writers hold the state and stream by reference,
 * so both must outlive the writer.
 */
#include "tools/vnt/record_output.h"

#include <charconv>
#include <nlohmann/json.hpp>

namespace vantrose::vnt {
namespace {

// to_chars without a format gives the shortest text that reads back to the same double. A
// conversion error gives an empty field.
std::string RealText(double value) {
  char buffer[64];
  const std::to_chars_result done = std::to_chars(buffer, buffer + sizeof buffer, value);
  return done.ec == std::errc() ? std::string(buffer, done.ptr) : std::string();
}

// The text of a value in the delimited formats.
std::string PlainText(const Value& value) {
  // A DECIMAL is written as its own text, so no digits pass through binary floating point.
  switch (value.kind) {
    case Value::Kind::kNull: return {};
    case Value::Kind::kInteger: return std::to_string(value.integer);
    case Value::Kind::kReal: return RealText(value.real);
    case Value::Kind::kDecimal:
    case Value::Kind::kText: return value.text;
    case Value::Kind::kBytes: return Base64(value.text);
  }
  return {};
}

class DelimitedWriter : public RecordWriter {
 public:
  DelimitedWriter(bool csv, const TableState& state, std::vector<Column> columns, std::ostream& out)
      : csv_(csv), state_(state), columns_(std::move(columns)), out_(out) {}

  void Header() override {
    std::vector<std::string> names = ColumnNames(columns_);
    // Header names go through the same quoting as values. The first flag keeps a separator off the
    // front of the row.
    for (size_t i = 0; i < names.size(); ++i) Field(i == 0, names[i]);
    EndRow();
  }

  void Record(std::span<const uint8_t> record) override {
    bool first = true;
    for (const Column& column : columns_) {
      ColumnValues(state_, column, record, &values_);
      for (const Value& value : values_) {
        Field(first, PlainText(value));
        first = false;
      }
    }
    EndRow();
  }

 private:
  void Field(bool first, const std::string& text) {
    if (!first) out_ << (csv_ ? ',' : '\t');
    if (csv_) {
      // Text without a comma, quote, CR or LF is written bare. a"b becomes "a""b".
      if (text.find_first_of(",\"\r\n") == std::string::npos) {
        out_ << text;
        return;
      }
      out_ << '"';
      for (char c : text) {
        if (c == '"') out_ << '"';
        out_ << c;
      }
      out_ << '"';
      return;
    }
    // Backslash is doubled so that a literal backslash followed by t cannot be read back as an
    // escaped tab.
    for (char c : text) {
      switch (c) {
        case '\t': out_ << "\\t"; break;
        case '\n': out_ << "\\n"; break;
        case '\r': out_ << "\\r"; break;
        case '\\': out_ << "\\\\"; break;
        default: out_ << c;
      }
    }
  }
  // CSV rows end in CR LF as RFC 4180 has them; TSV rows end in LF.
  void EndRow() { out_ << (csv_ ? "\r\n" : "\n"); }

  bool csv_;
  const TableState& state_;
  std::vector<Column> columns_;
  std::ostream& out_;
  std::vector<Value> values_;
};

nlohmann::ordered_json JsonValue(const Value& value) {
  switch (value.kind) {
    case Value::Kind::kNull: return nullptr;
    case Value::Kind::kInteger: return value.integer;
    case Value::Kind::kReal: return value.real;
    case Value::Kind::kDecimal:
    case Value::Kind::kText: return value.text;
    case Value::Kind::kBytes: return Base64(value.text);
  }
  return nullptr;
}

class JsonLinesWriter : public RecordWriter {
 public:
  JsonLinesWriter(const TableState& state, std::vector<Column> columns, std::ostream& out)
      : state_(state), columns_(std::move(columns)), out_(out) {}

  void Header() override {}

  void Record(std::span<const uint8_t> record) override {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const Column& column : columns_) {
      ColumnValues(state_, column, record, &values_);
      // A column of one element becomes a plain member; any other count becomes a JSON array.
      if (column.elements == 1) {
        object[column.name] = JsonValue(values_.front());
      } else {
        nlohmann::ordered_json elements = nlohmann::ordered_json::array();
        for (const Value& value : values_) elements.push_back(JsonValue(value));
        object[column.name] = std::move(elements);
      }
    }
    // An indent of -1 writes the object on one line, in column order because the json type is
    // ordered. The replace handler substitutes invalid UTF-8 instead of throwing.
    out_ << object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
  }

 private:
  const TableState& state_;
  std::vector<Column> columns_;
  std::ostream& out_;
  std::vector<Value> values_;
};

}  // namespace

// *format is left untouched when the name is unknown.
bool ParseRecordFormat(const std::string& name, RecordFormat* format) {
  if (name == "csv") *format = RecordFormat::kCsv;
  else if (name == "tsv") *format = RecordFormat::kTsv;
  else if (name == "json") *format = RecordFormat::kJson;
  else return false;
  return true;
}

std::unique_ptr<RecordWriter> MakeRecordWriter(RecordFormat format, const TableState& state,
                                               std::vector<Column> columns, std::ostream& out) {
  if (format == RecordFormat::kJson) return std::make_unique<JsonLinesWriter>(state, std::move(columns), out);
  // Every format other than JSON reaches the delimited writer; only kCsv sets its csv flag, so
  // kTsv gets tabs and escapes.
  return std::make_unique<DelimitedWriter>(format == RecordFormat::kCsv, state, std::move(columns), out);
}

}  // namespace vantrose::vnt
