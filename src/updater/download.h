// The package download: the release-service road (download_release) and the command
// `download_update`, which takes that road when the pages stored an endpoint and the program's own
// updater otherwise. A package is kept only after its minisign signature verified, and only when
// the endpoints did not change while it was downloaded.
#pragma once

#include <expected>
#include <string>

#include "framework/app.h"
#include "framework/job_runtime.h"
#include "updater/updater_state.h"

namespace velto::updater {

framework::Task<std::expected<void, UpdaterError>> download_release(framework::App& app, UpdaterState& state,
                                                                    std::string endpoint);

framework::Task<std::expected<void, UpdaterError>> download_update(framework::App& app, UpdaterState& state);

}  // namespace velto::updater
