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

// The own updater's download after its busy guard: resolve, look up, compare, fetch with a payload
// per chunk (and "downloading" after each chunk of an answer with a length), verify. Every failure
// is logged and sent to the pages; success leaves storing and the closing events to the caller.
struct OwnDownloadLabels {
  std::string command;          // "[Updater] download_update": prefix of the resolve and check lines
  std::string failure_context;  // the error chain's context, before the stage digit
  bool install_stage = false;   // "installing" once the body is in, and failures after it are install failures
};
struct OwnDownload {
  std::string version;
  Bytes bytes;
};
framework::Task<std::expected<OwnDownload, UpdaterError>> own_updater_download(framework::App& app, UpdaterState& state,
                                                                              OwnDownloadLabels labels);

framework::Task<std::expected<void, UpdaterError>> download_update(framework::App& app, UpdaterState& state);

}  // namespace velto::updater
