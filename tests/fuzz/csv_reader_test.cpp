// The strict CSV reader the details targets judge the writer by: it must
// refuse every form the details report promises never to write, or a
// writer's slip would read back as a pass.

#include "tests/fuzz/csv_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quorvane::fuzz::CsvRecord;
using quorvane::fuzz::is_utf8;
using quorvane::fuzz::read_csv;

TEST(CsvReader, ReadsTheFormsTheWriterUses) {
  struct Case {
    std::string text;
    std::vector<CsvRecord> records;
  };
  const Case cases[] = {
      {"", {}},
      {"a,b\r\n", {{"a", "b"}}},
      {"\r\n", {{""}}},
      {",\r\n", {{"", ""}}},
      {"\"a,b\",\"say \"\"hi\"\"\"\r\n1,2\r\n", {{"a,b", "say \"hi\""}, {"1", "2"}}},
      {"\"line\r\nbreak\",\"\"\r\n", {{"line\r\nbreak", ""}}},
  };
  for (const Case& c : cases) {
    std::vector<CsvRecord> records;
    std::string error;
    EXPECT_TRUE(read_csv(c.text, records, error)) << c.text << ": " << error;
    EXPECT_EQ(records, c.records) << c.text;
  }
}

TEST(CsvReader, RefusesWhatRfc4180DoesNotAllow) {
  for (const std::string text : {
           "a,b",              // no CRLF after the last record
           "a,b\n",            // a bare line feed
           "a\rb\r\n",         // a bare carriage return in a plain field
           "a\"b\r\n",         // a double quote in a plain field
           "\"ab\r\n",         // a quoted field never closed
           "\"a\"b\r\n",       // text after the closing quote
           "\"a\"\"\r\n",      // a doubled quote at the end, then no closing one
       }) {
    std::vector<CsvRecord> records;
    std::string error;
    EXPECT_FALSE(read_csv(text, records, error)) << text;
  }
}

TEST(CsvReader, Utf8MeansShortestFormsOfScalarValues) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"plain", true},          {"\xC3\xBC", true},       {"\xE2\x99\xAA", true},  {"\xF0\x9F\x98\x80", true},
      {"\xC0\xAF", false},      {"\xE0\x80\xAF", false},  {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false},
      {"\xC3", false},          {"\x80", false},          {"\xFF", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_utf8(c.text), c.valid) << c.text;
}

}  // namespace
