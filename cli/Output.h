#pragma once
// corvanectl's output for people and for scripts: every command's results
// are records (the JSON objects of --json), shown as one table layout, as
// tab-separated values with a header, or as the JSON array itself. Columns
// are named fields, chosen with --fields as nmcli's -f chooses them.

#include <nlohmann/json.hpp>

#include <ostream>
#include <string>
#include <vector>

namespace corvane::cli {

enum class OutputFormat { kTable, kJson, kTsv };

// A column: the name --fields takes and the record's key it shows, a path of
// keys joined by dots ("memory.total_bytes"). The path "result" stands for
// "ok", or "FAILED" with the failure's reason.
struct Field {
  std::string name;
  std::string path;
};

struct FieldSet {
  std::vector<Field> all;
  std::vector<std::string> defaults;  // names, in the order shown
};

// -o's word; false for any other.
bool ParseOutputFormat(const std::string& word, OutputFormat* format);

// The columns --fields names: a comma-separated list of names, or "all". An
// empty text gives the defaults. False with the message (which lists the
// fields there are) in *error for an unknown or repeated name.
bool SelectFields(const std::string& given, const FieldSet& set, std::vector<Field>* selected, std::string* error);

// A value as one cell: texts as they are, booleans yes/no, numbers as JSON
// writes them, arrays joined with commas, objects as key=value pairs, null
// as nothing.
std::string CellText(const nlohmann::ordered_json& value);

// The records as a table (headers in capitals, columns padded) or as TSV
// (the field names as header; tabs and line ends in a value become spaces).
// Control characters from a unit never reach the terminal.
void WriteRecords(std::ostream& out, OutputFormat format, const std::vector<Field>& fields,
                  const std::vector<nlohmann::ordered_json>& records);

// Texts on the wire are Latin-1; the terminal and JSON speak UTF-8.
std::string Latin1ToUtf8(const std::string& text);

// Every text of a JSON value from Latin-1 to UTF-8.
template <class J>
J Utf8Json(const J& value) {
  if (value.is_string()) return Latin1ToUtf8(value.template get<std::string>());
  if (value.is_array() || value.is_object()) {
    J copy = value;
    for (auto it = copy.begin(); it != copy.end(); ++it) *it = Utf8Json(J(*it));
    return copy;
  }
  return value;
}

// The text with `indent` after each line end (carriage returns dropped).
std::string Indented(const std::string& text, const std::string& indent);

// Text from a unit or the user goes to a terminal as plain characters:
// Latin-1 to UTF-8, control characters (but line ends and tabs) as '?'.
std::string Printable(const std::string& text);

// UTF-8 text on one line, no control characters.
std::string Visible(const std::string& text);

}  // namespace corvane::cli
