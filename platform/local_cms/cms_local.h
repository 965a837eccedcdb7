// cms_local.h - what dmctl and tests need of the local platform beyond
// config_platform.h: the whole model at once and the lock holder.
//
// One data model per state directory: CMS_STATE_DIR, else /var/lib/cms-local.
// A process is single-threaded as far as the platform goes.
#pragma once

#include <string>

#include "cms_model.h"
#include "config_platform.h"

namespace cmslocal {

// The state directory this process uses.
std::string stateDirPath();

// Opens the state directory and the lock file (done by every call that needs
// them); false with the reason when the directory is unusable.
bool openState(std::string *err);

// The working model, lock held; nullptr with the reason when it cannot be read.
const Model *workingModel(std::string *err);

// Replaces the working model, lock held; written back when the lock is released.
int replaceWorkingModel(const Model &m, std::string *err);

// Writes a changed working model now rather than at release, lock held, so
// that the caller learns whether it reached the disk.
bool writeBackNow(std::string *err);

// Reads the flash copy, lock held.
bool readFlashModel(Model *m, std::string *err);

// The recorded lock holder, e.g. "pid 42 (dmctl), caller main", or "" when
// nobody is recorded.
std::string lockHolderText();

}  // namespace cmslocal
