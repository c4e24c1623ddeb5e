/*
 * Collects named entries in memory and builds the archive with libzip in a temporary file, which
 * is then copied to the stream. write adds the entries in the order add received them. Each entry
 * is deflated unless it is marked stored, and its extra fields are deleted. On any libzip failure,
 * the archive is discarded and a std::runtime_error carrying libzip's message is thrown.
 */
#include "export/ZipWriter.h"

#include "export/TempFile.h"

#include <zip.h>

#include <stdexcept>

namespace ostrel::exports {

void ZipWriter::add(const std::string& name, std::string bytes, bool stored) {
  // The bytes are moved in; a name that was already added is overwritten in the archive at write
  // time.
  entries_.push_back({name, std::move(bytes), stored});
}

void ZipWriter::write(std::ostream& out) {
  TempFile file(".zip");
  int error = 0;
  zip_t* zip = zip_open(file.path().string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!zip) throw std::runtime_error("Cannot create a zip archive (libzip error " + std::to_string(error) + ")");
  auto fail = [&](const std::string& what) {
    const std::string message = what + ": " + zip_strerror(zip);
    zip_discard(zip);
    throw std::runtime_error(message);
  };
  for (const Entry& e : entries_) {
    // With the last argument 0, libzip does not free the buffer, which it reads only at zip_close,
    // so entries_ must stay unchanged until then.
    zip_source_t* source = zip_source_buffer(zip, e.bytes.data(), e.bytes.size(), 0);
    if (!source) fail("Cannot add " + e.name);
    const zip_int64_t index = zip_file_add(zip, e.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      zip_source_free(source);
      fail("Cannot add " + e.name);
    }
    if (zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), e.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) < 0)
      fail("Cannot set the compression of " + e.name);
    // No extra fields or time stamps beyond what readers need: "mimetype" must start at byte 38.
    zip_file_extra_field_delete(zip, static_cast<zip_uint64_t>(index), ZIP_EXTRA_FIELD_ALL, ZIP_FL_LOCAL | ZIP_FL_CENTRAL);
  }
  // libzip writes the archive only on close, so the copy must come after it.
  if (zip_close(zip) < 0) fail("Cannot write the zip archive");
  file.copyTo(out);
}

}  // namespace ostrel::exports
