/*
 * Turns command records, which are ordered JSON objects, into text for a terminal or a script.
 * SelectFields turns the --fields text into columns. WriteRecords then reads each column's value
 * out of each record by its dotted path, renders it with CellText and flattens it to one line. It
 * writes either tab-separated rows or a table whose widths count UTF-8 characters. Latin1ToUtf8,
 * Printable, Visible and Indented are separate helpers that convert or clean text on its way to
 * the terminal.
 */
#include "cli/Output.h"

#include <algorithm>
#include <cctype>

namespace corvane::cli {

namespace {

using Json = nlohmann::ordered_json;

// Walks the dotted path one key at a time: "memory.total_bytes" looks up "memory", then
// "total_bytes". It returns null as soon as a step is not an object or lacks the key, so a path
// through a number or an array gives an empty cell instead of an exception.
const Json* Lookup(const Json& record, const std::string& path) {
  const Json* at = &record;
  size_t start = 0;
  while (true) {
    const size_t dot = path.find('.', start);
    const std::string key = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!at->is_object() || !at->contains(key)) return nullptr;
    at = &(*at)[key];
    if (dot == std::string::npos) return at;
    start = dot + 1;
  }
}

std::string Cell(const Json& record, const Field& field) {
  if (field.path == "result") {
    // A record without "ok" shows as FAILED here, but it passes the check below, so its other
    // fields still show.
    if (record.value("ok", false)) return "ok";
    const std::string reason = record.value("reason", std::string());
    return reason.empty() ? "FAILED" : "FAILED (" + reason + ")";
  }
  // A failed unit's values say nothing but its failure, and which unit it
  // was, at which address.
  if (!record.value("ok", true) && field.path != "unit" && field.path != "address") return "";
  // A path that is missing gives an empty cell, the same as a JSON null.
  const Json* value = Lookup(record, field.path);
  return value ? CellText(*value) : std::string();
}

// One cell on one line: a unit's text may carry any byte.
std::string Flat(const std::string& text) {
  // Carriage returns vanish, and newlines and tabs become single spaces, which keeps TSV columns
  // split only by its own tabs. Other C0 controls and DEL become '?'. Bytes from 0x80 up pass
  // unchanged, so UTF-8 survives. Example: "a\r\nb" becomes "a b".
  std::string out;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '\r') continue;
    if (c == '\n' || c == '\t')
      out += ' ';
    else if (u < 0x20 || u == 0x7f)
      out += '?';
    else
      out += c;
  }
  return out;
}

// Columns are counted in characters, not bytes (the texts are UTF-8).
size_t Width(const std::string& text) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). "é" is the two bytes C3 A9
  // and counts once, so "café" has width 4.
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string Upper(std::string text) {
  // The cast to unsigned char keeps bytes above 0x7F from reaching toupper as negative values.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

bool ParseOutputFormat(const std::string& word, OutputFormat* format) {
  // *format is left untouched when the word is unknown.
  if (word == "table")
    *format = OutputFormat::kTable;
  else if (word == "json")
    *format = OutputFormat::kJson;
  else if (word == "tsv")
    *format = OutputFormat::kTsv;
  else
    return false;
  return true;
}

bool SelectFields(const std::string& given, const FieldSet& set, std::vector<Field>* selected, std::string* error) {
  selected->clear();
  auto find = [&set](const std::string& name) {
    return std::find_if(set.all.begin(), set.all.end(), [&name](const Field& f) { return f.name == name; });
  };
  // "all" gives every field in the set's order and ignores the defaults.
  if (given == "all") {
    *selected = set.all;
    return true;
  }
  std::vector<std::string> names;
  if (given.empty()) {
    names = set.defaults;
  } else {
    size_t start = 0;
    // Splits on every comma and keeps empty pieces, and the <= lets a trailing comma add a final
    // empty name. "unit," yields "unit" and "", and the empty name matches no field, so the call
    // fails.
    while (start <= given.size()) {
      const size_t comma = given.find(',', start);
      names.push_back(given.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  std::string known;
  for (const Field& f : set.all) known += (known.empty() ? "" : ",") + f.name;
  for (const std::string& name : names) {
    const auto at = find(name);
    if (at == set.all.end()) {
      *error = "--fields: no field '" + Flat(name) + "'; the fields are " + known + " (or all)";
      return false;
    }
    // Only names already accepted are compared, so the second copy of a name is the one refused.
    // On any failure, *selected keeps the fields accepted before it.
    if (std::any_of(selected->begin(), selected->end(), [&name](const Field& f) { return f.name == name; })) {
      *error = "--fields: '" + name + "' is given twice";
      return false;
    }
    selected->push_back(*at);
  }
  return true;
}

std::string CellText(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "yes" : "no";
  if (value.is_null()) return "";
  if (value.is_array()) {
    std::string text;
    // Items that are records themselves are told apart by a semicolon.
    const char* separator = !value.empty() && value.front().is_object() ? ";" : ",";
    for (const Json& item : value) text += (text.empty() ? "" : separator) + CellText(item);
    return text;
  }
  if (value.is_object()) {
    std::string text;
    for (const auto& [key, item] : value.items()) text += (text.empty() ? "" : ",") + key + "=" + CellText(item);
    return text;
  }
  // Numbers, and anything else not handled above, are written as dump() writes them.
  return value.dump();
}

void WriteRecords(std::ostream& out, OutputFormat format, const std::vector<Field>& fields,
                  const std::vector<Json>& records) {
  // All cells are built and flattened first, so column widths can be measured before anything is
  // written.
  std::vector<std::vector<std::string>> rows;
  for (const Json& record : records) {
    std::vector<std::string> row;
    for (const Field& field : fields) row.push_back(Flat(Cell(record, field)));
    rows.push_back(std::move(row));
  }
  if (format == OutputFormat::kTsv) {
    for (size_t c = 0; c < fields.size(); ++c) out << (c ? "\t" : "") << fields[c].name;
    out << '\n';
    for (const auto& row : rows) {
      for (size_t c = 0; c < row.size(); ++c) out << (c ? "\t" : "") << row[c];
      out << '\n';
    }
    return;
  }
  // Every format but kTsv takes the table path.
  std::vector<std::string> headers;
  for (const Field& field : fields) headers.push_back(Upper(field.name));
  std::vector<size_t> widths;
  for (const std::string& h : headers) widths.push_back(Width(h));
  for (const auto& row : rows)
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], Width(row[c]));
  auto line = [&](const std::vector<std::string>& cells) {
    std::string text;
    for (size_t c = 0; c < cells.size(); ++c) {
      text += cells[c];
      // Each column but the last is padded to its width plus a two-space gap. With a column width
      // of 6 and the cell "ok", 6 + 2 - 2 = 6 spaces follow.
      if (c + 1 < cells.size()) text += std::string(widths[c] + 2 - Width(cells[c]), ' ');
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out << text << '\n';
  };
  line(headers);
  for (const auto& row : rows) line(row);
}

// Texts on the wire are Latin-1; the terminal and JSON speak UTF-8.
std::string Latin1ToUtf8(const std::string& text) {
  // Each Latin-1 byte is its own code point. Bytes 0x80–0xFF become two bytes: 0xE9 gives 0xC0 | 3
  // = 0xC3 and 0x80 | 0x29 = 0xA9.
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string Indented(const std::string& text, const std::string& indent) {
  // The indent goes only after each newline, so the caller indents the first line itself. A
  // trailing newline leaves the indent at the end.
  std::string out;
  for (char c : text) {
    if (c == '\r') continue;
    out += c;
    if (c == '\n') out += indent;
  }
  return out;
}

// Text from a unit or the user goes to a terminal as plain characters.
std::string Printable(const std::string& text) {
  // Reads the input as Latin-1. C0 controls other than newline and tab, DEL, and C1 bytes
  // 0x80–0x9F become '?'. Bytes 0xA0 and above become their two-byte UTF-8 forms.
  std::string out;
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\n' && c != '\t') || (c >= 0x7f && c < 0xA0))
      out += '?';
    else if (c >= 0xA0)
      out += Latin1ToUtf8(std::string(1, static_cast<char>(c)));
    else
      out += static_cast<char>(c);
  }
  return out;
}

// UTF-8 text on one line, no control characters.
std::string Visible(const std::string& text) {
  // Unlike Printable, bytes from 0x80 up pass unchanged because the input is already UTF-8, and
  // newlines and tabs become '?' as well.
  std::string out;
  for (char c : text) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
  return out;
}

}  // namespace corvane::cli
