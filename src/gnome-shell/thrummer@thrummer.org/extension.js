// SPDX-License-Identifier: GPL-3.0-or-later
/* exported init */
//
// Thrummer in GNOME Shell's Quick Settings (GNOME 43): a tile that switches
// processing, with the boost and the preset under its name; its menu holds
// the boost slider, the equaliser's switch, the presets and "Open panel". An
// icon beside the system indicators shows while processing is on. All of it
// speaks to the running Thrummer through its session-bus interface
// (org.thrummer.Thrummer1) and follows its PropertiesChanged signals.
//
// The tile shows while Thrummer runs or the bus can start it; with neither,
// the extension shows nothing and calls nothing. While it is enabled it owns
// org.thrummer.Thrummer1.QuickSettings: Thrummer then leaves its tray icon to
// this tile and opens no window at login. While Thrummer's panel is open the
// extension watches the shell's input and closes it on a press anywhere
// outside it: on GNOME under Wayland the panel is an XWayland window and
// never hears of presses on the shell or on Wayland windows.

'use strict';

const {Clutter, Gio, GLib, GObject, Meta, St} = imports.gi;

const Main = imports.ui.main;
const PopupMenu = imports.ui.popupMenu;
const {QuickMenuToggle, SystemIndicator} = imports.ui.quickSettings;
const {Slider} = imports.ui.slider;

const BUS_NAME = 'org.thrummer.Thrummer1';
const OBJECT_PATH = '/org/thrummer/Thrummer1';
const INTERFACE = 'org.thrummer.Thrummer1';
// Owned while the extension is enabled: how Thrummer knows this tile shows it.
const TILE_NAME = 'org.thrummer.Thrummer1.QuickSettings';
const INTERFACE_FILE = `dbus-1/interfaces/${INTERFACE}.xml`;
// How long after the panel opens a focus change is still the opening's own.
const FOCUS_SETTLE_US = 300 * 1000;
const BOOST_MIN = 25;
const BOOST_MAX = 300;
const ICON_NAMES = ['org.thrummer.Thrummer-symbolic', 'audio-speakers-symbolic'];
const ACTIVE_ICON_NAMES = ['org.thrummer.Thrummer-active-symbolic', ...ICON_NAMES];

function message(text) {
    // A plain line in the shell's journal: what went wrong, never a stack.
    log(`Thrummer: ${text}`);
}

// The interface as the package installs it for everyone (the extension comes
// in the same package): the user's data directory first, then the system's.
function loadInterface() {
    for (const dir of [GLib.get_user_data_dir(), ...GLib.get_system_data_dirs()]) {
        const file = Gio.File.new_for_path(GLib.build_filenamev([dir, INTERFACE_FILE]));
        try {
            const [, bytes] = file.load_contents(null);
            return new TextDecoder().decode(bytes);
        } catch (e) {
            // Not in this directory.
        }
    }
    return null;
}

// The boost's readout as the panel shows it: whole percent (toward zero) and
// the gain in dB with a sign and one decimal.
function boostReadout(percent) {
    const db = 20 * Math.log10(Math.max(0.0001, percent / 100));
    const digits = db.toFixed(1);
    return `${Math.trunc(percent) + 0}%  (${digits.startsWith('-') ? digits : `+${digits}`} dB)`;
}

function boostToSlider(percent) {
    return Math.min(1, Math.max(0, (percent - BOOST_MIN) / (BOOST_MAX - BOOST_MIN)));
}

function sliderToBoost(value) {
    return Math.round(BOOST_MIN + value * (BOOST_MAX - BOOST_MIN));
}

function themedIcon(names) {
    return new Gio.ThemedIcon({names});
}

// The running Thrummer as seen from the shell: its proxy, whether it is there
// (or can be started), its process (to tell its panel's window apart), and
// calls that report failures as messages, not exceptions.
class Remote {
    constructor(interfaceXml, onChange) {
        this._onChange = onChange;
        this._activatable = false;
        this._pid = 0;
        this.proxy = null;
        this._cancellable = new Gio.Cancellable();
        const Proxy = Gio.DBusProxy.makeProxyWrapper(interfaceXml);
        // Not started just because the shell looks: only a user's action
        // (the tile, a slider, a preset) may start it through the bus.
        new Proxy(Gio.DBus.session, BUS_NAME, OBJECT_PATH, (proxy, error) => {
            if (error) {
                if (!error.matches(Gio.IOErrorEnum, Gio.IOErrorEnum.CANCELLED))
                    message(`no proxy: ${error.message}`);
                return;
            }
            this.proxy = proxy;
            proxy.connectObject(
                'g-properties-changed', () => this._onChange(),
                'notify::g-name-owner', () => this._ownerChanged(),
                this);
            this._ownerChanged();
        }, this._cancellable, Gio.DBusProxyFlags.DO_NOT_AUTO_START_AT_CONSTRUCTION);
    }

    destroy() {
        this._cancellable.cancel();
        this.proxy?.disconnectObject(this);
        this.proxy = null;
        this._onChange = () => {};
    }

    get running() {
        return !!this.proxy?.g_name_owner;
    }

    get available() {
        return this.running || this._activatable;
    }

    get pid() {
        return this.running ? this._pid : 0;
    }

    // A property's value, or the fallback while there is none.
    value(name, fallback) {
        const value = this.running ? this.proxy[name] : null;
        return value === null || value === undefined ? fallback : value;
    }

    set(name, variant) {
        this._call('org.freedesktop.DBus.Properties.Set',
            new GLib.Variant('(ssv)', [INTERFACE, name, variant]), `setting ${name}`);
    }

    call(method, callback = null) {
        this._call(`${INTERFACE}.${method}`, null, method, callback);
    }

    _call(method, parameters, what, callback = null) {
        if (!this.proxy)
            return;
        this.proxy.call(method, parameters, Gio.DBusCallFlags.NONE, -1, this._cancellable,
            (proxy, result) => {
                let reply = null;
                try {
                    reply = proxy.call_finish(result);
                } catch (e) {
                    if (!e.matches?.(Gio.IOErrorEnum, Gio.IOErrorEnum.CANCELLED))
                        message(`${what}: ${e.message}`);
                    return;
                }
                if (callback)
                    callback(reply.deepUnpack());
            });
    }

    _ownerChanged() {
        this._pid = 0;
        const owner = this.proxy?.g_name_owner;
        if (owner) {
            this._busCall('GetConnectionUnixProcessID', new GLib.Variant('(s)', [owner]), ([pid]) => {
                if (this.proxy?.g_name_owner === owner)
                    this._pid = pid;
            });
        }
        // Whether the bus can start it when it is not running: asked again
        // each time it comes or goes (a package installed or removed meanwhile).
        this._busCall('ListActivatableNames', null, ([names]) => {
            this._activatable = names.includes(BUS_NAME);
            this._onChange();
        });
        this._onChange();
    }

    _busCall(method, parameters, callback) {
        Gio.DBus.session.call('org.freedesktop.DBus', '/org/freedesktop/DBus',
            'org.freedesktop.DBus', method, parameters, null, Gio.DBusCallFlags.NONE, -1,
            this._cancellable, (bus, result) => {
                try {
                    callback(bus.call_finish(result).deepUnpack());
                } catch (e) {
                    if (!e.matches?.(Gio.IOErrorEnum, Gio.IOErrorEnum.CANCELLED))
                        message(`${method}: ${e.message}`);
                }
            });
    }
}

// The boost as a row of the tile's menu: a slider from 25 to 300 % and the
// readout. A drag sends whole percents as they change; the property's echo
// does not move the handle under the pointer.
const BoostItem = GObject.registerClass(
class BoostItem extends PopupMenu.PopupBaseMenuItem {
    _init(remote) {
        super._init({activate: false, style_class: 'thrummer-boost'});
        this._remote = remote;
        this._dragging = false;
        this._sent = null;

        this.add_child(new St.Icon({
            icon_name: 'audio-volume-high-symbolic',
            style_class: 'popup-menu-icon',
        }));
        this._slider = new Slider(0);
        this._slider.accessible_name = 'Boost';
        this._slider.x_expand = true;
        this._valueChangedId = this._slider.connect('notify::value', () => this._sliderMoved());
        this._slider.connect('drag-begin', () => (this._dragging = true));
        this._slider.connect('drag-end', () => {
            this._dragging = false;
            this.sync();
        });
        this.add_child(this._slider);
        this._readout = new St.Label({
            style_class: 'thrummer-boost-readout',
            y_align: Clutter.ActorAlign.CENTER,
        });
        this.add_child(this._readout);
    }

    _sliderMoved() {
        const percent = sliderToBoost(this._slider.value);
        this._readout.text = boostReadout(percent);
        if (percent === this._sent)
            return;
        this._sent = percent;
        this._remote.set('BoostPercent', new GLib.Variant('d', percent));
    }

    sync() {
        const percent = this._remote.value('BoostPercent', 100);
        if (this._dragging)
            return;
        this._sent = Math.round(percent);
        this._slider.block_signal_handler(this._valueChangedId);
        this._slider.value = boostToSlider(percent);
        this._slider.unblock_signal_handler(this._valueChangedId);
        this._readout.text = boostReadout(percent);
    }
});

// The tile: its name and a second line with the boost and the preset; a
// click switches processing; its menu holds the rest.
const ThrummerToggle = GObject.registerClass(
class ThrummerToggle extends QuickMenuToggle {
    _init(remote) {
        super._init({label: 'Thrummer', gicon: themedIcon(ICON_NAMES)});
        this._remote = remote;
        this.accessible_name = 'Thrummer';

        // GNOME 43's tiles have one line; the second goes under the name.
        const lines = new St.BoxLayout({
            vertical: true,
            x_expand: true,
            y_align: Clutter.ActorAlign.CENTER,
        });
        this._box.replace_child(this._label, lines);
        lines.add_child(this._label);
        this._subtitle = new St.Label({style_class: 'thrummer-subtitle'});
        this._subtitle.clutter_text.ellipsize = this._label.clutter_text.ellipsize;
        lines.add_child(this._subtitle);

        this.connect('clicked', () =>
            this._remote.set('Enabled', new GLib.Variant('b', !this.checked)));

        this.menu.setHeader(themedIcon(ICON_NAMES), 'Thrummer');
        this._boost = new BoostItem(remote);
        this.menu.addMenuItem(this._boost);

        this._equalizer = new PopupMenu.PopupSwitchMenuItem('Equalizer', false);
        this._equalizer.connect('toggled', (item, state) =>
            this._remote.set('EqualizerEnabled', new GLib.Variant('b', state)));
        this.menu.addMenuItem(this._equalizer);

        this._presets = new PopupMenu.PopupSubMenuMenuItem('Preset', false);
        this._presetNames = [];
        // The user's presets change without a signal: read them again when
        // the list opens.
        this._presets.menu.connect('open-state-changed', (menu, open) => {
            if (open)
                this._listPresets();
        });
        this.menu.addMenuItem(this._presets);

        this.menu.addMenuItem(new PopupMenu.PopupSeparatorMenuItem());
        const open = this.menu.addAction('Open panel', () => {
            Main.panel.closeQuickSettings();
            this._remote.call('OpenPanel');
        });
        open.accessible_name = 'Open panel';
    }

    sync() {
        const enabled = this._remote.value('Enabled', false);
        const percent = this._remote.value('BoostPercent', 100);
        const equalizer = this._remote.value('EqualizerEnabled', false);
        const preset = this._remote.value('Preset', '');
        this.checked = enabled;
        this.gicon = themedIcon(enabled ? ACTIVE_ICON_NAMES : ICON_NAMES);
        const boost = `${Math.trunc(percent) + 0}%`;
        const subtitle = this._remote.running
            ? (equalizer && preset ? `${boost} \u00b7 ${preset}` : boost)
            : 'Not running';
        this._subtitle.text = subtitle;
        this.menu.setHeader(themedIcon(enabled ? ACTIVE_ICON_NAMES : ICON_NAMES), 'Thrummer',
            this._remote.running ? `Boost ${boostReadout(percent)}` : 'Not running');
        this._boost.sync();
        this._equalizer.setToggleState(equalizer);
        // Presets act on the equaliser, as in the panel and the tray menu.
        this._presets.setSensitive(equalizer);
        this._presets.label.text = preset ? `Preset: ${preset}` : 'Preset';
        this._markPreset(preset);
        if (this._remote.running && this._presetNames.length === 0 && !this._listing)
            this._listPresets();
    }

    _listPresets() {
        if (!this._remote.running)
            return;
        this._listing = true;
        this._remote.call('ListPresets', ([names]) => {
            this._listing = false;
            this._showPresets(names);
        });
    }

    _showPresets(names) {
        if (names.join('\n') === this._presetNames.join('\n'))
            return;
        this._presetNames = names;
        this._presets.menu.removeAll();
        this._presetItems = new Map();
        for (const name of names) {
            const item = this._presets.menu.addAction(name, () =>
                this._remote.set('Preset', new GLib.Variant('s', name)));
            this._presetItems.set(name, item);
        }
        this._markPreset(this._remote.value('Preset', ''));
    }

    _markPreset(current) {
        for (const [name, item] of this._presetItems ?? [])
            item.setOrnament(name === current ? PopupMenu.Ornament.CHECK : PopupMenu.Ornament.NONE);
    }
});

const Indicator = GObject.registerClass(
class Indicator extends SystemIndicator {
    _init(interfaceXml) {
        super._init();
        this._icon = this._addIndicator();
        this._icon.gicon = themedIcon(ACTIVE_ICON_NAMES);
        this._icon.visible = false;
        this._panelWatch = null;

        this._remote = new Remote(interfaceXml, () => this._sync());
        this._toggle = new ThrummerToggle(this._remote);
        this._toggle.visible = false;
        this.quickSettingsItems.push(this._toggle);

        this._ownerId = Gio.bus_own_name(Gio.BusType.SESSION, TILE_NAME,
            Gio.BusNameOwnerFlags.NONE, null, null, null);
        this.connect('destroy', () => this._onDestroy());
    }

    _sync() {
        const available = this._remote.available;
        this._toggle.visible = available;
        // A hidden tile's open menu would stay on screen by itself, with the
        // values of a Thrummer that is gone.
        if (!available)
            this._toggle.menu.close();
        this._icon.visible = this._remote.running && this._remote.value('Enabled', false);
        if (available)
            this._toggle.sync();
        this._watchPanel(this._remote.running && this._remote.value('PanelOpen', false));
    }

    // While the panel is open: a press outside its window closes it, and so
    // does the focus going to another window.
    _watchPanel(open) {
        if (open === !!this._panelWatch)
            return;
        if (!open) {
            global.stage.disconnect(this._panelWatch.stage);
            global.display.disconnect(this._panelWatch.focus);
            global.display.disconnect(this._panelWatch.created);
            this._panelWatch = null;
            return;
        }
        this._panelWatch = {
            placed: new Set(),
            // The panel's window may map before or after PanelOpen says so.
            created: global.display.connect('window-created', (display, window) => {
                if (this._isPanelWindow(window))
                    this._placePanel(window);
            }),
            stage: global.stage.connect('captured-event', (stage, event) => {
                const type = event.type();
                if (type === Clutter.EventType.BUTTON_PRESS || type === Clutter.EventType.TOUCH_BEGIN) {
                    const [x, y] = event.get_coords();
                    this._pressAt(x, y);
                }
                return Clutter.EVENT_PROPAGATE;
            }),
            // (Not while the panel is still opening: the shell hands the
            // focus back to a window when Quick Settings closes.)
            focus: global.display.connect('notify::focus-window', () => {
                const window = global.display.focus_window;
                if (GLib.get_monotonic_time() - this._panelOpenedAt < FOCUS_SETTLE_US)
                    return;
                if (window && !this._isPanelWindow(window))
                    this._closePanel();
            }),
        };
        this._panelOpenedAt = GLib.get_monotonic_time();
        global.get_window_actors()
            .map(actor => actor.meta_window)
            .filter(window => window && this._isPanelWindow(window))
            .forEach(window => this._placePanel(window));
    }

    // Under XWayland the panel is a managed window that can neither place
    // itself under the top bar nor take the keyboard: put it at the top bar's
    // right end, where the tile is, and activate it, so that Mutter gives it
    // the keyboard. (An override-redirect panel, as on X11, places itself and
    // grabs the keyboard.)
    _placePanel(window) {
        const watch = this._panelWatch;
        if (!watch || watch.placed.has(window) || window.is_override_redirect() ||
            window.get_window_type() !== Meta.WindowType.UTILITY)
            return;
        watch.placed.add(window);
        const place = () => {
            if (this._panelWatch !== watch || !watch.placed.has(window))
                return;
            const area = Main.layoutManager.getWorkAreaForMonitor(Main.layoutManager.primaryIndex);
            const rect = window.get_frame_rect();
            window.move_frame(true, area.x + area.width - rect.width, area.y);
            Main.activateWindow(window);
        };
        // After Mutter's own placement; again once it is on screen, for a
        // window that is still mapping.
        GLib.idle_add(GLib.PRIORITY_DEFAULT, () => {
            place();
            return GLib.SOURCE_REMOVE;
        });
        const shown = window.connect('shown', () => {
            window.disconnect(shown);
            place();
        });
        const gone = window.connect('unmanaged', () => {
            window.disconnect(gone);
            watch.placed.delete(window);
        });
    }

    _isPanelWindow(window) {
        const pid = this._remote.pid;
        return pid > 0 && window.get_pid() === pid;
    }

    _pressAt(x, y) {
        // Without the panel's window in sight nothing is closed: a press on
        // the panel itself must never close it.
        const windows = global.get_window_actors()
            .map(actor => actor.meta_window)
            .filter(window => window && this._isPanelWindow(window));
        if (windows.length === 0)
            return;
        const inside = windows.some(window => {
            const rect = window.get_frame_rect();
            return x >= rect.x && x < rect.x + rect.width && y >= rect.y && y < rect.y + rect.height;
        });
        if (!inside)
            this._closePanel();
    }

    _closePanel() {
        this._remote.call('ClosePanel');
    }

    _onDestroy() {
        this._watchPanel(false);
        Gio.bus_unown_name(this._ownerId);
        this._remote.destroy();
        this.quickSettingsItems.forEach(item => item.destroy());
        this.quickSettingsItems = [];
    }
});

class Extension {
    enable() {
        const xml = loadInterface();
        if (!xml) {
            message(`${INTERFACE_FILE} not found: is Thrummer installed?`);
            return;
        }
        const quickSettings = Main.panel.statusArea.quickSettings;
        this._indicator = new Indicator(xml);
        quickSettings._indicators.insert_child_at_index(this._indicator, 0);
        quickSettings._addItems(this._indicator.quickSettingsItems);
    }

    disable() {
        this._indicator?.destroy();
        this._indicator = null;
    }
}

function init() {
    return new Extension();
}
