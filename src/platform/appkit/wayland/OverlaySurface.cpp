// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/appkit/wayland/OverlaySurface.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <wayland-cursor.h>

#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "wlr-layer-shell-unstable-v1-client-protocol.h"

// Lays a transparent layer-shell surface over each output on a private Wayland connection and
// turns presses there into onPress calls. available() connects once and binds the globals; open()
// creates the covers and pumps events until the pointer's cover is configured or time runs out; a
// socket notifier drives readEvents() from the Qt loop. The listeners write into the shared
// Connection, whose pointerCover decides which cover carries the hole. When the connection is lost
// an empty Connection takes its place, and available() then stays false.
Q_LOGGING_CATEGORY(lcOverlay, "thrummer.popover.overlay", QtWarningMsg)

namespace appkit::wayland {

namespace {
// Anchored to all four edges, a surface may ask for size 0 by 0 and have the compositor choose the
// full extent.
constexpr uint32_t kAllEdges =
    ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
    ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT;
constexpr uint32_t kLayerShellVersion = 3;
constexpr int kCursorSize = 24;
}  // namespace

// Owns every Wayland object of the overlay; a null member was not announced or not made yet. The
// listeners hold its raw address, so it lives behind a unique_ptr and must not be moved.
struct OverlaySurface::Connection {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  wl_seat* seat = nullptr;
  wl_pointer* pointer = nullptr;
  zwlr_layer_shell_v1* shell = nullptr;
  wl_cursor_theme* cursorTheme = nullptr;
  wl_surface* cursorSurface = nullptr;
  QSocketNotifier* notifier = nullptr;

  // Every output the compositor announces: the compositor would put a
  // single surface on its focused output, which a click on a bar elsewhere
  // does not change, so the overlay covers each output itself.
  struct Output {
    // The registry's number for this output, the only key globalRemove() is given.
    uint32_t global = 0;
    wl_output* output = nullptr;
    // Empty until the output's name event arrives, and it stays empty on compositors whose
    // wl_output is older than version 4.
    std::string name;
  };
  std::vector<Output> outputs;

  // The overlay on one output while open.
  struct Cover {
    Connection* owner = nullptr;
    std::string outputName;
    wl_surface* surface = nullptr;
    zwlr_layer_surface_v1* layer = nullptr;
    wl_buffer* buffer = nullptr;
    QSize size;
    // Set once a buffer is attached; until then applyInputRegion() leaves the surface alone.
    bool configured = false;
  };
  // Held by pointer because each layer listener keeps its Cover's address, which must survive
  // growth of the vector.
  std::vector<std::unique_ptr<Cover>> covers;
  // The cover the pointer entered, which is on the output just clicked.
  Cover* pointerCover = nullptr;
  // In the coordinates of the cover that holeCover() returns; empty means the whole output catches
  // presses.
  QRect hole;

  bool pointerInside = false;
  // The last position seen. It outlives a leave event and is reset only by open(), so a press is
  // reported only while pointerInside is also true.
  std::optional<QPoint> pointerAt;
  // Called in the middle of event dispatch, so it must not destroy covers directly.
  std::function<void(QPoint)> pressed;

  // The notifier goes first, as it watches the display's descriptor. The display goes last,
  // because each proxy destroyed before it still needs the connection.
  ~Connection() {
    delete notifier;
    destroySurface();
    for (Output& each : outputs) releaseOutput(each.output);
    if (cursorSurface) wl_surface_destroy(cursorSurface);
    if (cursorTheme) wl_cursor_theme_destroy(cursorTheme);
    if (pointer) wl_pointer_destroy(pointer);
    if (seat) wl_seat_destroy(seat);
    if (shell) zwlr_layer_shell_v1_destroy(shell);
    if (shm) wl_shm_destroy(shm);
    if (compositor) wl_compositor_destroy(compositor);
    if (registry) wl_registry_destroy(registry);
    if (display) wl_display_disconnect(display);
  }

  // The release request tells the compositor too, but older wl_output versions lack it and allow
  // only the client-side destroy.
  static void releaseOutput(wl_output* output) {
    if (!output) return;
    if (wl_output_get_version(output) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
      wl_output_release(output);
    else
      wl_output_destroy(output);
  }

  // The layer role must go before the surface that carries it. Nulling the pointers makes a second
  // call harmless, which happens when closed() has run and destroySurface() follows.
  static void destroyCover(Cover& cover) {
    if (cover.layer) zwlr_layer_surface_v1_destroy(cover.layer);
    if (cover.surface) wl_surface_destroy(cover.surface);
    if (cover.buffer) wl_buffer_destroy(cover.buffer);
    cover.layer = nullptr;
    cover.surface = nullptr;
    cover.buffer = nullptr;
    cover.configured = false;
    cover.size = {};
  }

  void destroySurface() {
    for (auto& cover : covers) destroyCover(*cover);
    covers.clear();
    // This pointed into the list just cleared.
    pointerCover = nullptr;
    pointerInside = false;
    // Destroy requests are only queued so far; without the flush the overlay could keep catching
    // presses until something else is sent.
    if (display) wl_display_flush(display);
  }

  Cover* coverOf(wl_surface* surface) const {
    // A cover emptied by closed() has a null surface, so a null argument would otherwise match it.
    if (!surface) return nullptr;
    for (const auto& cover : covers)
      if (cover->surface == surface) return cover.get();
    return nullptr;
  }

  bool anyConfigured() const {
    return std::any_of(covers.begin(), covers.end(),
                       [](const auto& cover) { return cover->configured; });
  }

  // A transparent buffer the size of the output: a fresh file reads as
  // zeros, which is a fully transparent ARGB pixel.
  wl_buffer* transparentBuffer(QSize at) const {
    // ARGB8888 takes 4 bytes a pixel: 1920 by 1080 gives a stride of 7680 and 8294400 bytes in
    // all.
    const int stride = at.width() * 4;
    const int bytes = stride * at.height();
    const int fd = memfd_create("thrummer-overlay", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    if (ftruncate(fd, bytes) != 0) {
      ::close(fd);
      return nullptr;
    }
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, bytes);
    wl_buffer* made =
        wl_shm_pool_create_buffer(pool, 0, at.width(), at.height(), stride, WL_SHM_FORMAT_ARGB8888);
    // The buffer keeps the pool's memory alive, and the request carries its own duplicate of the
    // descriptor, so both handles can go at once.
    wl_shm_pool_destroy(pool);
    ::close(fd);
    return made;
  }

  // The panel is on the output that was clicked: the hole is in that
  // output's cover only.
  void applyInputRegion(Cover& cover) {
    // An unconfigured cover must not be committed with new state here; configure() comes back to
    // this method once it has a buffer.
    if (!cover.surface || !cover.configured) return;
    wl_region* region = wl_compositor_create_region(compositor);
    wl_region_add(region, 0, 0, cover.size.width(), cover.size.height());
    // With a 400 by 300 hole at (1500, 30), presses at x 1500 to 1899 and y 30 to 329 fall
    // through; the rest of the output still catches them.
    if (!hole.isEmpty() && &cover == holeCover())
      wl_region_subtract(region, hole.x(), hole.y(), hole.width(), hole.height());
    // The region is copied into pending state, so it can be destroyed right away, but it takes
    // effect only with the commit.
    wl_surface_set_input_region(cover.surface, region);
    wl_region_destroy(region);
    wl_surface_commit(cover.surface);
    wl_display_flush(display);
  }
  void applyInputRegions() {
    for (auto& cover : covers) applyInputRegion(*cover);
  }
  // Until the pointer has entered a cover the first one stands in, and its size is empty if it has
  // not been configured.
  Cover* holeCover() const {
    if (pointerCover) return pointerCover;
    return covers.empty() ? nullptr : covers.front().get();
  }

  // A Wayland client has to set the cursor on each entry into its surface, using that entry's
  // serial; the compositor ignores a stale one.
  void setCursor(uint32_t serial) {
    if (!pointer) return;
    // Loaded on the first entry and kept. A null theme name makes the library pick its default.
    if (!cursorTheme) {
      const char* theme = std::getenv("XCURSOR_THEME");
      const char* sizeText = std::getenv("XCURSOR_SIZE");
      // Text that is unset, not a number or not positive falls back to kCursorSize: "32" gives 32,
      // "abc" gives 24.
      const int cursorSize =
          sizeText && std::atoi(sizeText) > 0 ? std::atoi(sizeText) : kCursorSize;
      cursorTheme = wl_cursor_theme_load(theme, cursorSize, shm);
    }
    wl_cursor* cursor = nullptr;
    if (cursorTheme) {
      // Themes differ in what they call the arrow, so the second name is tried when the first is
      // missing.
      cursor = wl_cursor_theme_get_cursor(cursorTheme, "left_ptr");
      if (!cursor) cursor = wl_cursor_theme_get_cursor(cursorTheme, "default");
    }
    if (!cursor || cursor->image_count == 0) {
      // No theme installed: leave the pointer as the compositor draws it.
      return;
    }
    wl_cursor_image* image = cursor->images[0];
    if (!cursorSurface) cursorSurface = wl_compositor_create_surface(compositor);
    wl_surface_attach(cursorSurface, wl_cursor_image_get_buffer(image), 0, 0);
    wl_surface_damage(cursorSurface, 0, 0, int32_t(image->width), int32_t(image->height));
    wl_surface_commit(cursorSurface);
    wl_pointer_set_cursor(pointer, serial, cursorSurface, int32_t(image->hotspot_x),
                          int32_t(image->hotspot_y));
  }

  // Reads what the compositor sent, waiting at most `timeoutMs` for it
  // (0: only what is there). False once the connection is gone.
  bool pump(int timeoutMs) {
    // Reading may be prepared only when the queue is empty, so events already queued are
    // dispatched first, which may call any listener below.
    while (wl_display_prepare_read(display) != 0) {
      if (wl_display_dispatch_pending(display) < 0) return false;
    }
    // EAGAIN means the socket is full for now; the remaining requests stay buffered for a later
    // flush.
    if (wl_display_flush(display) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(display);
      return false;
    }
    pollfd fd{wl_display_get_fd(display), POLLIN, 0};
    if (poll(&fd, 1, timeoutMs) > 0 && (fd.revents & POLLIN)) {
      // Reading ends the prepared state by itself, even on failure; the other branch must cancel
      // it, or the connection stays marked as being read.
      if (wl_display_read_events(display) < 0) return false;
    } else {
      wl_display_cancel_read(display);
      // Reached only without readable data, so events sent just before a hangup are still read
      // first.
      if (fd.revents & (POLLERR | POLLHUP)) return false;
    }
    // Reading only queues the events; this is where the listeners run.
    return wl_display_dispatch_pending(display) >= 0;
  }

  // --- listeners ---------------------------------------------------------------

  static void global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                     uint32_t version) {
    auto* self = static_cast<Connection*>(data);
    // The first global of a kind wins, except outputs, which are all kept. Each is bound at the
    // lower of the announced version and the one handled here, since asking for more than was
    // announced is a protocol error.
    if (!std::strcmp(interface, wl_compositor_interface.name) && !self->compositor) {
      self->compositor = static_cast<wl_compositor*>(
          wl_registry_bind(registry, name, &wl_compositor_interface, std::min(version, 4u)));
    } else if (!std::strcmp(interface, wl_shm_interface.name) && !self->shm) {
      self->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (!std::strcmp(interface, wl_seat_interface.name) && !self->seat) {
      self->seat = static_cast<wl_seat*>(
          wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 5u)));
      // Attached before control returns to dispatch, so the seat's first capabilities event is not
      // missed.
      wl_seat_add_listener(self->seat, &kSeatListener, self);
    } else if (!std::strcmp(interface, zwlr_layer_shell_v1_interface.name) && !self->shell) {
      self->shell = static_cast<zwlr_layer_shell_v1*>(wl_registry_bind(
          registry, name, &zwlr_layer_shell_v1_interface, std::min(version, kLayerShellVersion)));
    } else if (!std::strcmp(interface, wl_output_interface.name)) {
      Output added;
      added.global = name;
      added.output = static_cast<wl_output*>(
          wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 4u)));
      // Stored before its listener is attached, because outputName() finds the entry by searching
      // this list.
      self->outputs.push_back(added);
      wl_output_add_listener(added.output, &kOutputListener, self);
    }
  }
  static void globalRemove(void* data, wl_registry*, uint32_t name) {
    // Its cover, if any, hears `closed` from the layer shell.
    auto* self = static_cast<Connection*>(data);
    auto gone = std::find_if(self->outputs.begin(), self->outputs.end(),
                             [name](const Output& each) { return each.global == name; });
    // The registry reports the removal of every kind of global, and those that are not outputs end
    // here.
    if (gone == self->outputs.end()) return;
    releaseOutput(gone->output);
    self->outputs.erase(gone);
  }
  static constexpr wl_registry_listener kRegistryListener{global, globalRemove};

  // Sent again whenever devices change, so the pointer is created when one appears and dropped
  // when the last one goes.
  static void capabilities(void* data, wl_seat* seat, uint32_t caps) {
    auto* self = static_cast<Connection*>(data);
    const bool hasPointer = caps & WL_SEAT_CAPABILITY_POINTER;
    if (hasPointer && !self->pointer) {
      self->pointer = wl_seat_get_pointer(seat);
      wl_pointer_add_listener(self->pointer, &kPointerListener, self);
    } else if (!hasPointer && self->pointer) {
      if (wl_pointer_get_version(self->pointer) >= WL_POINTER_RELEASE_SINCE_VERSION)
        wl_pointer_release(self->pointer);
      else
        wl_pointer_destroy(self->pointer);
      self->pointer = nullptr;
      // No leave event can come from a released pointer, so the flag is cleared by hand.
      self->pointerInside = false;
    }
  }
  static void seatName(void*, wl_seat*, const char*) {}

  static void outputGeometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t,
                             const char*, const char*, int32_t) {}
  static void outputMode(void*, wl_output*, uint32_t, int32_t, int32_t, int32_t) {}
  static void outputDone(void*, wl_output*) {}
  static void outputScale(void*, wl_output*, int32_t) {}
  static void outputName(void* data, wl_output* output, const char* name) {
    auto* self = static_cast<Connection*>(data);
    for (Output& each : self->outputs)
      if (each.output == output) each.name = name ? name : "";
  }
  static void outputDescription(void*, wl_output*, const char*) {}
  static constexpr wl_output_listener kOutputListener{
      outputGeometry, outputMode, outputDone, outputScale, outputName, outputDescription};
  static constexpr wl_seat_listener kSeatListener{capabilities, seatName};

  static void enter(void* data, wl_pointer*, uint32_t serial, wl_surface* surface, wl_fixed_t x,
                    wl_fixed_t y) {
    auto* self = static_cast<Connection*>(data);
    // Entries into a surface that is not a live cover are ignored.
    Cover* cover = self->coverOf(surface);
    if (!cover) return;
    // The first entry tells where the panel goes; a later one (the pointer
    // crossing to another output) moves no hole.
    if (!self->pointerCover) {
      self->pointerCover = cover;
      self->applyInputRegions();
    }
    self->pointerInside = true;
    // Wayland sends fixed-point numbers with 8 fractional bits; the fraction is dropped, so a raw
    // 3264 (12.75) becomes 12.
    self->pointerAt = QPoint(wl_fixed_to_int(x), wl_fixed_to_int(y));
    self->setCursor(serial);
  }
  static void leave(void* data, wl_pointer*, uint32_t, wl_surface*) {
    static_cast<Connection*>(data)->pointerInside = false;
  }
  static void motion(void* data, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
    auto* self = static_cast<Connection*>(data);
    if (self->pointerInside) self->pointerAt = QPoint(wl_fixed_to_int(x), wl_fixed_to_int(y));
  }
  static void button(void* data, wl_pointer*, uint32_t, uint32_t, uint32_t, uint32_t state) {
    auto* self = static_cast<Connection*>(data);
    // Releases are dropped, so a click reports once; which button it was makes no difference.
    if (!self->pointerInside || !self->pointerAt || state != WL_POINTER_BUTTON_STATE_PRESSED)
      return;
    if (self->pressed) self->pressed(*self->pointerAt);
  }
  static void axis(void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {}
  static void frame(void*, wl_pointer*) {}
  static void axisSource(void*, wl_pointer*, uint32_t) {}
  static void axisStop(void*, wl_pointer*, uint32_t, uint32_t) {}
  static void axisDiscrete(void*, wl_pointer*, uint32_t, int32_t) {}
  static void axisValue120(void*, wl_pointer*, uint32_t, int32_t) {}
  // The entries follow the protocol's event order. The empty handlers are needed, as libwayland
  // aborts when an event finds a null entry.
  static constexpr wl_pointer_listener kPointerListener{
      enter, leave, motion, button, axis, frame, axisSource, axisStop, axisDiscrete, axisValue120};

  static void configure(void* data, zwlr_layer_surface_v1* layer, uint32_t serial, uint32_t width,
                        uint32_t height) {
    auto* cover = static_cast<Cover*>(data);
    Connection* self = cover->owner;
    // The acknowledgement must precede the commit that answers this configure, which happens in
    // applyInputRegion().
    zwlr_layer_surface_v1_ack_configure(layer, serial);
    const QSize at{int(width), int(height)};
    // Without a size there is nothing to allocate, and the cover stays unconfigured.
    if (at.isEmpty()) return;
    // A repeated configure with the same size reuses the buffer, so only a real resize allocates.
    if (at != cover->size || !cover->buffer) {
      if (cover->buffer) wl_buffer_destroy(cover->buffer);
      cover->buffer = self->transparentBuffer(at);
      cover->size = at;
    }
    if (!cover->buffer) return;
    wl_surface_attach(cover->surface, cover->buffer, 0, 0);
    wl_surface_damage(cover->surface, 0, 0, at.width(), at.height());
    // Has to be set before the next call, which returns early otherwise; its commit is also the
    // one that maps the buffer just attached.
    cover->configured = true;
    self->applyInputRegion(*cover);
  }
  static void closed(void* data, zwlr_layer_surface_v1*) {
    // The compositor took it away (its output went): nothing to catch with
    // there. Its object stays in the list until the overlay closes.
    auto* cover = static_cast<Cover*>(data);
    Connection* self = cover->owner;
    // With the pointer's cover gone, the next entry into another cover may claim the hole.
    if (self->pointerCover == cover) {
      self->pointerCover = nullptr;
      self->pointerInside = false;
    }
    destroyCover(*cover);
    if (self->display) wl_display_flush(self->display);
  }
  static constexpr zwlr_layer_surface_v1_listener kLayerListener{configure, closed};
};

OverlaySurface::OverlaySurface() = default;

// Defined here because the unique_ptr needs the complete Connection to delete it.
OverlaySurface::~OverlaySurface() = default;

bool OverlaySurface::available() {
  // Later calls only report what the first one found and never reconnect.
  if (wl_) return wl_->shell && wl_->compositor && wl_->shm;
  // Stored before anything can fail, so a failed attempt is remembered and not repeated.
  wl_ = std::make_unique<Connection>();
  const char* socket = std::getenv("WAYLAND_DISPLAY");
  if (!socket || !*socket) return false;
  wl_->display = wl_display_connect(nullptr);
  if (!wl_->display) {
    qCDebug(lcOverlay) << "no connection to the Wayland compositor";
    return false;
  }
  wl_->registry = wl_display_get_registry(wl_->display);
  // The registry keeps this raw address for its lifetime, which ends in the Connection's
  // destructor.
  wl_registry_add_listener(wl_->registry, &Connection::kRegistryListener, wl_.get());
  // The globals, then the seat's capabilities.
  if (wl_display_roundtrip(wl_->display) < 0 || wl_display_roundtrip(wl_->display) < 0) {
    // Drops the half-made connection and leaves an empty one, whose null globals answer later
    // calls with false.
    wl_ = std::make_unique<Connection>();
    return false;
  }
  qCDebug(lcOverlay) << "layer shell" << (wl_->shell != nullptr) << "pointer"
                     << (wl_->pointer != nullptr);
  if (!wl_->shell || !wl_->compositor || !wl_->shm) return false;
  wl_->pressed = [this](QPoint at) {
    // Closing destroys the surface whose event this is: after the dispatch.
    QTimer::singleShot(0, this, [this, at] {
      if (onPress && isOpen()) onPress(at);
    });
  };
  // Has no Qt parent: the Connection deletes it before disconnecting.
  wl_->notifier =
      new QSocketNotifier(wl_display_get_fd(wl_->display), QSocketNotifier::Read, nullptr);
  connect(wl_->notifier, &QSocketNotifier::activated, this, [this] { readEvents(); });
  return true;
}

void OverlaySurface::readEvents() {
  if (!wl_ || !wl_->display) return;
  if (!wl_->pump(0)) {
    qCWarning(lcOverlay) << "lost the Wayland connection; outside clicks close the panel no more";
    // Keep an empty Connection: available() then says no.
    wl_ = std::make_unique<Connection>();
  }
}

std::optional<QPoint> OverlaySurface::open(std::chrono::milliseconds wait) {
  if (!available()) return std::nullopt;
  // Opening twice starts afresh; the old covers would otherwise stay beneath the new ones.
  if (!wl_->covers.empty()) close();
  wl_->hole = {};
  // A position left from the last opening would end the wait below too early.
  wl_->pointerAt.reset();
  // One cover per output; with none announced, one on the output the
  // compositor chooses.
  std::vector<const Connection::Output*> onto;
  for (const Connection::Output& each : wl_->outputs) onto.push_back(&each);
  if (onto.empty()) onto.push_back(nullptr);
  for (const Connection::Output* output : onto) {
    auto cover = std::make_unique<Connection::Cover>();
    cover->owner = wl_.get();
    if (output) cover->outputName = output->name;
    cover->surface = wl_compositor_create_surface(wl_->compositor);
    cover->layer = zwlr_layer_shell_v1_get_layer_surface(
        wl_->shell, cover->surface, output ? output->output : nullptr,
        ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "thrummer-panel");
    // The listener gets the Cover's heap address, which stays the same when the unique_ptr moves
    // into the list.
    zwlr_layer_surface_v1_add_listener(cover->layer, &Connection::kLayerListener, cover.get());
    zwlr_layer_surface_v1_set_anchor(cover->layer, kAllEdges);
    zwlr_layer_surface_v1_set_size(cover->layer, 0, 0);
    // Over the bars too: ignore their exclusive zones.
    zwlr_layer_surface_v1_set_exclusive_zone(cover->layer, -1);
    zwlr_layer_surface_v1_set_keyboard_interactivity(cover->layer, 0);
    // This first commit carries no buffer on purpose: the layer shell requires it before it sends
    // a configure, and only then may a buffer be attached.
    wl_surface_commit(cover->surface);
    wl_->covers.push_back(std::move(cover));
  }
  // The compositor sizes the surfaces, then (once mapped under the pointer)
  // says where the pointer is, and so on which output.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // Both events are needed, and each pump gets only the time left: with a wait of 200 ms and
  // events after 50, the next one waits at most 150.
  while (wl_ && wl_->display &&
         !(wl_->pointerCover && wl_->pointerCover->configured && wl_->pointerAt)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (!wl_->pump(int(left.count()))) {
      // Pumps once more and, when that fails too, logs the loss and swaps in the empty Connection.
      readEvents();
      return std::nullopt;
    }
  }
  qCDebug(lcOverlay) << "overlay on" << wl_->covers.size() << "outputs, pointer on"
                     << (wl_->pointerCover ? wl_->pointerCover->outputName.c_str() : "none")
                     << outputSize() << "at" << (wl_->pointerAt ? *wl_->pointerAt : QPoint(-1, -1));
  // No cover was sized in time, so the unmapped surfaces are withdrawn.
  if (!wl_->anyConfigured()) {
    close();
    return std::nullopt;
  }
  // Here the covers stay up although no position is returned, so isOpen() can be true after an
  // empty result.
  if (!wl_->pointerCover) return std::nullopt;
  return wl_->pointerAt;
}

void OverlaySurface::close() {
  if (wl_) wl_->destroySurface();
}

// Covers that exist but were never sized, or were closed by the compositor, do not count as open.
bool OverlaySurface::isOpen() const {
  return wl_ && wl_->anyConfigured();
}

QSize OverlaySurface::outputSize() const {
  const Connection::Cover* cover = wl_ ? wl_->holeCover() : nullptr;
  return cover ? cover->size : QSize();
}

QString OverlaySurface::outputName() const {
  const Connection::Cover* cover = wl_ ? wl_->holeCover() : nullptr;
  return cover ? QString::fromStdString(cover->outputName) : QString();
}

void OverlaySurface::setHole(QRect hole) {
  // Ignored while closed, and open() clears the hole, so it has to be set anew after each opening.
  if (!wl_ || wl_->covers.empty()) return;
  wl_->hole = hole;
  wl_->applyInputRegions();
}

}  // namespace appkit::wayland
