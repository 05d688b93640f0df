// The command table: every command the pages can call, by exact name, with the arguments it reads,
// its mode and its body (each body lives in its subsystem's module; dispatcher.h reads the
// arguments and answers). A name without a row is answered "Command {name} not found", never with
// a stand-in answer.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "main/dispatcher.h"

namespace velto::main {

class CommandTable {
 public:
  // Adds a row. A name that is not lower-case ASCII words joined by "_", 8 to 35 bytes long, or that
  // is already in the table, is a fault in the program: it is reported and the process aborts.
  void add(Command command);
  // The row whose name equals `name` byte for byte, or nullptr.
  const Command* find(std::string_view name) const;
  // Every name, in byte order.
  std::vector<std::string> names() const;
  std::size_t size() const { return commands_.size(); }

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

// Whether `name` has the form of a command name (see CommandTable::add).
bool valid_command_name(std::string_view name);

// Rows by subsystem. A later subsystem adds its own function here and calls it in command_table();
// each row is one statement: command(name, arguments in reading order).sync(body) or .async(body).
void add_shell_commands(CommandTable& table);
void add_window_commands(CommandTable& table);
void add_inline_commands(CommandTable& table);
void add_config_commands(CommandTable& table);
void add_targets_commands(CommandTable& table);
void add_click_commands(CommandTable& table);
void add_hotkey_commands(CommandTable& table);
void add_recording_commands(CommandTable& table);
void add_runtime_commands(CommandTable& table);
void add_updater_commands(CommandTable& table);

// Every row built so far.
CommandTable command_table();

// Installs the command table on `app` (call once in setup, before the first page loads): manages
// the hotkey-capture switch (hotkey_capture.h) and installs the dispatcher as the command handler.
// The commands find their shared states on the App when they are called, so setup may manage
// those before or after; a command whose state is missing is rejected without running:
// - config::SettingsStore: the configuration and preset commands;
// - click_controller::ClickController (over that same store): the click and click-target commands;
// - click_controller::RecorderActivity (the recorder): the click starts;
// - recording::RecorderManager: the recording commands and diagnose_keyboard_hook;
// - picker::Picker: pick_target_once (cancel_pick_target has nothing to cancel without one);
// - logger::LogState: open_log_dir;
// - updater::UpdaterState: the update commands;
// - feedback::FeedbackService: submit_feedback;
// - config::HotkeyApplier, once the hotkeys are registered: set_config (without one, set_config
//   changes no registration).
// `observe` (may be empty) hears every call once dispatched (dispatcher.h).
void install_command_table(framework::App& app, DispatchObserver observe = {});

}  // namespace velto::main
