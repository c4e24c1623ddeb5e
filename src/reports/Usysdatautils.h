// Copying structure and rows between in-memory tables, positioning on a key, and two fills
// used by statistics screens. Errors of the tables pass to the caller.
#pragma once

#include "platform/MemTable.h"

#include <string_view>

namespace ostrel {

class TsysDataUtils {
 public:
  // Adds one field; texts get `strfldSize` as their width. Nothing without a table or a name.
  static void CreateField(MemTable* AMemData, std::string_view AFieldName, FieldType AFieldType, int strfldSize);

  // Structure (unless `addrec`) and every row of `srcDS`, from its first row. Fields of srcDS
  // that trgtDS lacks are skipped; trgtDS ends on its first row.
  static void SetMDbyDS(MemTable& srcDS, MemTable& trgtDS, bool addrec, int strfldSize);
  // Structure (unless `addrec`; texts 2000 wide) and at most `count` rows from srcDS's current
  // row on (count <= 0: to the end). Every source field must exist in trgtDS.
  static void SetMDbyDS(MemTable& srcDS, MemTable& trgtDS, int count, bool addrec);
  // Structure only (texts 2000 wide); trgtDS ends open on its first row.
  static void SetStructureMDbyDS(MemTable& srcDS, MemTable& trgtDS);

  // Moves `asa` to the row whose `fieldname` equals `index`; false (and no move) when `asa` is
  // absent or empty, `index` <= 0 or no row matches.
  static bool SetPos(MemTable* asa, std::string_view fieldname, int index);

  // Cross-tab fill: for each row of Md (DOC_ID, BAND_NAME1, BAND_NAME2, OUT_VALUE), the row of
  // fmdsaStat whose ID_NOM is DOC_ID gets OUT_VALUE in the first field whose origin is
  // BandName + BAND_NAME1 + BAND_NAME2.
  static void FillBandStat(MemTable& Md, MemTable& fmdsaStat, std::string_view BandName);

  // Copies the positive values of srcColumnName into tgtColumnName (srcColumnName when empty)
  // of md, pairing rows by position.
  static void updateColumn(MemTable& srcDS, MemTable& md, std::string_view srcColumnName,
                           std::string_view tgtColumnName);

  static constexpr int kDefaultTextWidth = 2000;
};

}  // namespace ostrel
