#include "conversion/RtkCoordinateConversionPrivate.h"

#include "deskpanels/MappingAdvanecdSettingDialog.h"

namespace KT::Widgets {

RtkCoordinateConversionPrivate::RtkCoordinateConversionPrivate() : QObject(nullptr) {}

RtkCoordinateConversionPrivate::RtkCoordinateConversionPrivate(RtkCoordinateConversion* dialog)
    : QObject(nullptr), owner(dialog) {}

// The form record goes (its widgets belong to the dialog), the database
// connection is closed and a settings dialog this part owns is deleted.
RtkCoordinateConversionPrivate::~RtkCoordinateConversionPrivate() {
  delete form;
  form = nullptr;
  if (database.isValid()) database.close();
  if (ownsSettingDialog_) delete settingDialog_;
  settingDialog_ = nullptr;
}

void RtkCoordinateConversionPrivate::setCoordinateDatabase(const QString& fileName, bool open) {
  coordinateDatabaseFile_ = fileName;
  coordinateDatabaseOpen_ = open;
}

void RtkCoordinateConversionPrivate::replaceSettingDialog(MappingAdvanecdSettingDialog* dialog) {
  if (dialog == nullptr) {
    // Forgotten, not deleted: whoever passes null keeps the old one.
    settingDialog_ = nullptr;
    ownsSettingDialog_ = false;
    return;
  }
  if (dialog == settingDialog_) {
    ownsSettingDialog_ = true;
    return;
  }
  if (ownsSettingDialog_) delete settingDialog_;
  settingDialog_ = dialog;
  ownsSettingDialog_ = true;
}

}  // namespace KT::Widgets
