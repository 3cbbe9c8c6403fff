#pragma once
// The host's own module that tells the script where its bundle lies, as "scriptURL": the script
// finds the files shipped beside it from there.

#include <nlohmann/json_fwd.hpp>

#include "platform/scripthost/NativeModule.h"

namespace scripthost {

struct ModuleClass;

class SourceCode : public NativeModule {
 public:
  // Published as "SourceCode"; every host adds it itself.
  static ModuleClass moduleClass();

  foundation::Value constantsToExport() const override;
};

}  // namespace scripthost
