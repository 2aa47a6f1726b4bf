#pragma once
// A .qldata container in memory: one owned sub-pack per part type, loaded from
// and written to container files through the pack's own codec, and carried in
// host project files in a Qt data-stream form.
#include <QFile>
#include <map>
#include <string>

#include "qldata_codec/Base_qldata_sub_pack.h"
#include "qldata_codec/Qldata_codec.h"
#include "qldata_codec_export.h"

class QLDATA_CODEC_EXPORT Qldata_pack {
 public:
  Qldata_pack();
  // An empty pack, then reload_data_from_qldata_file(qldata, work_folder).
  Qldata_pack(std::wstring qldata, std::wstring work_folder);
  Qldata_pack(const Qldata_pack& other);
  const Qldata_pack& operator=(const Qldata_pack& other);
  virtual ~Qldata_pack();

  void clear();
  bool isDataValid() const;
  // The held sub-pack of the type (the pack keeps it), or null. Valid until
  // the type is removed or replaced, or the pack is cleared, reloaded,
  // assigned or destroyed.
  Base_qldata_sub_pack* get_sub_data_ptr_by_type(const QLDATA_SUB_FILE_TYPE& type) const;
  void remove_sub_data_by_type(const QLDATA_SUB_FILE_TYPE& type);
  // Stores a copy of `sub_pack` under its type, replacing the held one; the
  // copy is made first, so the pack's own sub-pack may be given.
  void readd_sub_data_by_copy(const Base_qldata_sub_pack* sub_pack);

  // Writes the pack as a container at `out_qldata`, using the folder
  // "temp_path_qldata_pack_write_out" in `work_folder` and removing it after.
  // Nothing happens without a basetime sub-pack or when the work folder does
  // not exist. True when `out_qldata` was written.
  bool encode_to_qldata(std::wstring out_qldata, std::wstring work_folder);
  // Replaces the content with the container's parts, extracted into the
  // folder "decode_temp" in `work_folder`, which stays there. Nothing happens
  // when `work_folder` is not empty; it must exist. A part that its sub-pack
  // cannot read is logged and its sub-pack kept in the state its reader left
  // it in (a status or calibration part that is no YAML: an empty document);
  // the other parts load.
  void reload_data_from_qldata_file(std::wstring qldata, std::wstring work_folder);
  // After a reload: empty when every record was read whole, else what the
  // first record cut short lacks ("<container>: record of type <t> at offset
  // <o>: ..."). A caller that writes a result from the container refuses it.
  const std::string& reload_problem() const { return reload_problem_; }

  // Data-stream form: qint32 count, then per sub-pack in ascending type its
  // qint64 type and its own block. Reading adds to what the pack holds and
  // reads nothing for versions below 53. Reading answers false when the form
  // ends early, names a type without a class (reading stops there) or holds
  // a block whose content cannot be read (a YAML block that is no YAML: the
  // sub-pack keeps an empty document and the blocks after it are read).
  void toFile_MeOnly(QFile& file);
  bool fromFile_MeOnly(QFile& file, short version);

  std::map<QLDATA_SUB_FILE_TYPE, Base_qldata_sub_pack*> sub_packs;
  Qldata_codec codec;

 private:
  std::string reload_problem_;
};
