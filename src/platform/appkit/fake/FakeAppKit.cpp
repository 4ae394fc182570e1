// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/appkit/fake/FakeAppKit.h"

#include <algorithm>

namespace appkit::fake {

// Appends a text for most calls to a CallLog the fakes share by reference, then keeps the argument
// in a field a test can read. Because the log is shared, indexOf can show which of two calls on
// different objects came first. Searches compare the whole text, arguments included. Popover
// visibility changes go through setShown, which runs the registered callback.
int CallLog::indexOf(const std::string& call) const {
  const auto it = std::find(calls.begin(), calls.end(), call);
  return it == calls.end() ? -1 : int(it - calls.begin());
}

// Counts whole-text matches only: after setToolTip("a"), "button.setToolTip" counts 0 and
// "button.setToolTip(a)" counts 1.
int CallLog::count(const std::string& call) const {
  return int(std::count(calls.begin(), calls.end(), call));
}

void FakeButton::setImage(std::shared_ptr<const Image> newImage) {
  log_.add("button.setImage");
  // Copied here and moved only on the next line; moving first would leave the field null.
  image = newImage;
  imageHistory.push_back(std::move(newImage));
}

void FakeButton::setAction(Action action) {
  log_.add("button.setAction");
  action_ = std::move(action);
}

void FakeButton::setToolTip(const std::string& text) {
  log_.add("button.setToolTip(" + text + ")");
  toolTip = text;
}

FakeStatusItem::FakeStatusItem(CallLog& log, bool withButton) : log_(log) {
  // Without a button, button() returns null and isInTray() stays false whatever setInTray is told.
  if (withButton) button_ = std::make_unique<FakeButton>(log);
}

// Leaves no entry in the log; menuUpdates is the trace, and it grows even when the new items equal
// the old ones.
void FakeStatusItem::setMenu(std::vector<MenuItem> items) {
  menu = std::move(items);
  ++menuUpdates;
}

std::unique_ptr<StatusItem> FakeStatusBar::statusItem(double length) {
  // The length is cut to an integer, so kVariableStatusItemLength logs as
  // "statusBar.statusItem(-1)".
  log_.add("statusBar.statusItem(" + std::to_string(int(length)) + ")");
  auto item = std::make_unique<FakeStatusItem>(log_, withButton_);
  lastItem = item.get();
  return item;
}

void FakeViewController::setSizingOptions(SizingOptions options) {
  log_.add(options == SizingOptions::preferredContentSize
               ? "controller.setSizingOptions(preferredContentSize)"
               : "controller.setSizingOptions(none)");
  sizingOptions = options;
}

void FakePopover::setBehavior(PopoverBehavior value) {
  log_.add("popover.setBehavior(" + std::to_string(int(value)) + ")");
  behavior = value;
}

void FakePopover::setAnimates(bool value) {
  log_.add(std::string("popover.setAnimates(") + (value ? "true" : "false") + ")");
  animates = value;
}

void FakePopover::setAppearance(Appearance value) {
  log_.add(value == Appearance::darkAqua ? "popover.setAppearance(darkAqua)"
                                         : "popover.setAppearance(aqua)");
  appearance = value;
}

void FakePopover::setContentViewController(std::shared_ptr<ViewController> controller) {
  log_.add("popover.setContentViewController");
  controller_ = std::move(controller);
}

void FakePopover::performClose(Sender sender) {
  log_.add("popover.performClose");
  closeSenders.push_back(sender);
  // Closing an already closed popover is still logged and its sender kept, but the callback does
  // not run.
  setShown(false);
}

void FakePopover::show(Rect /*rect*/, StatusBarButton* button, RectEdge preferredEdge) {
  log_.add("popover.show(edge " + std::to_string(int(preferredEdge)) + ")");
  setShown(true);
  shownEdge = preferredEdge;
  shownRelativeTo = button;
  detached = false;
}

void FakePopover::showDetached() {
  log_.add("popover.showDetached");
  setShown(true);
  detached = true;
}

// Not logged, since it stands for the user's act; any behavior other than transient leaves the
// popover open.
void FakePopover::clickOutside() {
  if (behavior == PopoverBehavior::transient) setShown(false);
}

void FakePopover::setShown(bool shown) {
  if (shown == shown_) return;
  // Stored before the callback runs, so isShown() read from inside it gives the new state.
  shown_ = shown;
  if (onShownChange_) onShownChange_();
}

void FakeApplication::activate(bool ignoringOtherApps) {
  log_.add(std::string("app.activate(") + (ignoringOtherApps ? "true" : "false") + ")");
}

void FakeApplication::terminate(Sender /*sender*/) {
  log_.add("app.terminate");
  ++terminations;
}

bool FakeWorkspace::openURL(const URL& url) {
  log_.add("workspace.openURL(" + url.string() + ")");
  // Recorded whatever `result` is, so a refused URL shows up here too.
  opened.push_back(url.string());
  return result;
}

}  // namespace appkit::fake
