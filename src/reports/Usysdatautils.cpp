#include "reports/Usysdatautils.h"

#include <string>

namespace ostrel {

namespace {

// Adds the fields of src that trgt lacks, with texts `width` wide; trgt ends closed.
void addMissingFields(MemTable& src, MemTable& trgt, int width) {
  trgt.close();
  for (int i = 0; i < src.fieldCount(); ++i) {
    const FieldDef& def = src.fieldDef(i);
    if (trgt.fieldIndex(def.name) < 0) TsysDataUtils::CreateField(&trgt, def.name, def.type, width);
  }
}

}  // namespace

void TsysDataUtils::CreateField(MemTable* AMemData, std::string_view AFieldName, FieldType AFieldType,
                                int strfldSize) {
  if (!AMemData || AFieldName.empty()) return;
  AMemData->addField(FieldDef{std::string(AFieldName), AFieldType, AFieldType == FieldType::Text ? strfldSize : 0, {}});
}

void TsysDataUtils::SetMDbyDS(MemTable& srcDS, MemTable& trgtDS, bool addrec, int strfldSize) {
  srcDS.disableControls();
  trgtDS.disableControls();
  if (!addrec) addMissingFields(srcDS, trgtDS, strfldSize);
  srcDS.first();
  trgtDS.open();
  // Source column -> target column, -1 where the target has none.
  std::vector<int> targets;
  for (int i = 0; i < srcDS.fieldCount(); ++i) targets.push_back(trgtDS.fieldIndex(srcDS.fieldDef(i).name));
  while (!srcDS.eof()) {
    trgtDS.append();
    for (int i = 0; i < srcDS.fieldCount(); ++i)
      if (targets[static_cast<std::size_t>(i)] >= 0)
        trgtDS.setValue(targets[static_cast<std::size_t>(i)], srcDS.value(srcDS.recNo(), i));
    trgtDS.post();
    srcDS.next();
  }
  trgtDS.first();
  srcDS.enableControls();
  trgtDS.enableControls();
}

void TsysDataUtils::SetMDbyDS(MemTable& srcDS, MemTable& trgtDS, int count, bool addrec) {
  srcDS.disableControls();
  trgtDS.disableControls();
  if (!addrec) addMissingFields(srcDS, trgtDS, kDefaultTextWidth);
  trgtDS.open();
  std::vector<Field> targets;
  for (int i = 0; i < srcDS.fieldCount(); ++i) targets.push_back(trgtDS.fieldByName(srcDS.fieldDef(i).name));
  int copied = 0;
  while (!srcDS.eof() && srcDS.recNo() >= 0) {
    trgtDS.append();
    for (int i = 0; i < srcDS.fieldCount(); ++i)
      targets[static_cast<std::size_t>(i)].setValue(srcDS.value(srcDS.recNo(), i));
    trgtDS.post();
    if (++copied == count) break;
    srcDS.next();
  }
  if (!addrec) trgtDS.first();
  srcDS.enableControls();
  trgtDS.enableControls();
}

void TsysDataUtils::SetStructureMDbyDS(MemTable& srcDS, MemTable& trgtDS) {
  addMissingFields(srcDS, trgtDS, kDefaultTextWidth);
  trgtDS.open();
  trgtDS.first();
}

bool TsysDataUtils::SetPos(MemTable* asa, std::string_view fieldname, int index) {
  if (!asa || asa->isEmpty() || index <= 0) return false;
  return asa->locate(fieldname, CellValue{static_cast<double>(index)});
}

void TsysDataUtils::FillBandStat(MemTable& Md, MemTable& fmdsaStat, std::string_view BandName) {
  if (Md.isEmpty()) return;
  Field docId = Md.fieldByName("DOC_ID");
  Field band1 = Md.fieldByName("BAND_NAME1");
  Field band2 = Md.fieldByName("BAND_NAME2");
  Field outValue = Md.fieldByName("OUT_VALUE");
  for (Md.first(); !Md.eof(); Md.next()) {
    if (!SetPos(&fmdsaStat, "ID_NOM", static_cast<int>(docId.asInteger()))) continue;
    const std::string key = std::string(BandName) + band1.asString() + band2.asString();
    for (int i = 0; i < fmdsaStat.fieldCount(); ++i) {
      if (fmdsaStat.fieldDef(i).origin != key) continue;
      fmdsaStat.edit();
      fmdsaStat.setValue(i, outValue.value());
      fmdsaStat.post();
      break;
    }
  }
}

void TsysDataUtils::updateColumn(MemTable& srcDS, MemTable& md, std::string_view srcColumnName,
                                 std::string_view tgtColumnName) {
  Field source = srcDS.fieldByName(srcColumnName);
  Field target = md.fieldByName(tgtColumnName.empty() ? srcColumnName : tgtColumnName);
  srcDS.first();
  md.first();
  while (!srcDS.eof()) {
    md.edit();
    if (!source.isNull() && source.asFloat() > 0) target.setValue(source.value());
    srcDS.next();
    md.next();
  }
  md.post();
}

}  // namespace ostrel
