/*
 * Writes PDF objects to a stream in the order they come and records each object's byte offset,
 * then writes the cross-reference table and trailer. reserve() hands out numbers from 1 upward, so
 * an object can be referred to before it is written. finish() refuses any number that was reserved
 * but never written. Every byte goes through put(), which keeps offset_ equal to the stream
 * position the table needs.
 */
#include "export/pdf/ObjectWriter.h"

#include "export/pdf/PdfSyntax.h"

#include <stdexcept>

namespace ostrel::exports::pdf {

ObjectWriter::ObjectWriter(std::ostream& out) : out_(out) {
  // The comment of high bytes tells transfer programs the file is binary.
  put("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
}

void ObjectWriter::put(std::string_view text) {
  out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  offset_ += text.size();
}

int ObjectWriter::reserve() {
  offsets_.push_back(0);
  return static_cast<int>(offsets_.size());
}

void ObjectWriter::begin(int number) {
  // Number n is stored at index n − 1, and at() throws for a number that was never reserved.
  offsets_.at(static_cast<std::size_t>(number) - 1) = offset_;
  buffer_.clear();
  appendInteger(buffer_, number);
  buffer_ += " 0 obj\n";
}

void ObjectWriter::write(int number, std::string_view body) {
  begin(number);
  buffer_ += body;
  buffer_ += "\nendobj\n";
  put(buffer_);
}

void ObjectWriter::writeStream(int number, std::string_view entries, std::string_view data) {
  begin(number);
  buffer_ += "<<";
  buffer_ += entries;
  buffer_ += "/Length ";
  // /Length is the exact size of the data. The data goes straight to the stream without being
  // copied into buffer_.
  appendInteger(buffer_, static_cast<long long>(data.size()));
  buffer_ += ">>\nstream\n";
  put(buffer_);
  put(data);
  put("\nendstream\nendobj\n");
}

int ObjectWriter::add(std::string_view body) {
  const int number = reserve();
  write(number, body);
  return number;
}

int ObjectWriter::addStream(std::string_view entries, std::string_view data) {
  const int number = reserve();
  writeStream(number, entries, data);
  return number;
}

void ObjectWriter::finish(int root, int info, std::string_view id) {
  // startxref must give the offset of the "xref" keyword, which is the byte count before the
  // table.
  const std::uint64_t start = offset_;
  std::string table = "xref\n0 ";
  appendInteger(table, static_cast<long long>(offsets_.size()) + 1);
  table += "\n0000000000 65535 f \n";
  for (std::uint64_t offset : offsets_) {
    // The header comes first, so a written object can never sit at offset 0; a zero therefore
    // means the object was never written.
    if (offset == 0) throw std::runtime_error("PDF object reserved but not written");
    // Ten digits with leading zeros, then the generation and the in-use mark: 20 bytes a line.
    char digits[10];
    std::uint64_t rest = offset;
    // Digits fill from the right, so offset 1234 becomes "0000001234".
    for (int i = 9; i >= 0; --i, rest /= 10) digits[i] = static_cast<char>('0' + rest % 10);
    table.append(digits, 10);
    table += " 00000 n \n";
  }
  table += "trailer\n<</Size ";
  appendInteger(table, static_cast<long long>(offsets_.size()) + 1);
  table += "/Root ";
  appendInteger(table, root);
  table += " 0 R/Info ";
  appendInteger(table, info);
  table += " 0 R/ID[";
  // Both halves of /ID are the same string.
  appendHex(table, id);
  appendHex(table, id);
  table += "]>>\nstartxref\n";
  appendInteger(table, static_cast<long long>(start));
  table += "\n%%EOF\n";
  put(table);
  out_.flush();
  // Stream failures are checked only here, after the flush.
  if (!out_) throw std::runtime_error("Cannot write the PDF");
}

}  // namespace ostrel::exports::pdf
