<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en">
<context>
    <name>AppList</name>
    <message>
        <source>An application name cannot be empty.</source>
        <translation>Ein Anwendungsname darf nicht leer sein.</translation>
    </message>
    <message>
        <source>An application name can be at most %1 bytes long.</source>
        <translation>Ein Anwendungsname darf höchstens %1 Bytes lang sein.</translation>
    </message>
    <message>
        <source>An application name cannot contain control characters.</source>
        <translation>Ein Anwendungsname darf keine Steuerzeichen enthalten.</translation>
    </message>
    <message>
        <source>At most %1 applications can be listed.</source>
        <translation>Es können höchstens %1 Anwendungen aufgeführt werden.</translation>
    </message>
</context>
<context>
    <name>AppState</name>
    <message>
        <source>No output device available.</source>
        <translation>Kein Ausgabegerät verfügbar.</translation>
    </message>
    <message>
        <source>processing stopped: Thrummer was not responding</source>
        <translation>Verarbeitung beendet: Thrummer hat nicht reagiert</translation>
    </message>
    <message>
        <source>Launch at login: %1</source>
        <translation>Beim Anmelden starten: %1</translation>
    </message>
    <message>
        <source>No PipeWire sound server is running: log out and back in, or run “systemctl --user start pipewire wireplumber”.</source>
        <translation>Es läuft kein PipeWire-Soundserver: Melden Sie sich ab und wieder an, oder führen Sie „systemctl --user start pipewire wireplumber“ aus.</translation>
    </message>
    <message>
        <source>PulseAudio is the sound server, but Thrummer needs PipeWire: install the pipewire-audio package (it replaces PulseAudio), then log out and back in.</source>
        <translation>PulseAudio ist der Soundserver, Thrummer braucht aber PipeWire: Installieren Sie das Paket pipewire-audio (es ersetzt PulseAudio) und melden Sie sich danach ab und wieder an.</translation>
    </message>
    <message>
        <source>The audio engine failed to start.</source>
        <translation>Die Audio-Engine konnte nicht starten.</translation>
    </message>
</context>
<context>
    <name>AppStateAdapter</name>
    <message>
        <source>%1 kHz</source>
        <translation>%1 kHz</translation>
    </message>
    <message>
        <source>%1 Hz</source>
        <translation>%1 Hz</translation>
    </message>
    <message>
        <source>%1 dB</source>
        <translation>%1 dB</translation>
    </message>
    <message>
        <source>%1 % (%2)</source>
        <translation>%1 % (%2)</translation>
    </message>
    <message>
        <source>Save as Preset…</source>
        <translation>Als Voreinstellung sichern …</translation>
    </message>
    <message>
        <source>Rename…</source>
        <translation>Umbenennen …</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>Output device</source>
        <translation>Ausgabegerät</translation>
    </message>
</context>
<context>
    <name>BoostSection</name>
    <message>
        <source>Boost</source>
        <translation>Verstärkung</translation>
    </message>
    <message>
        <source>25%</source>
        <translation>25 %</translation>
    </message>
    <message>
        <source>100%</source>
        <translation>100 %</translation>
    </message>
    <message>
        <source>Reset boost to 100%</source>
        <translation>Verstärkung auf 100 % zurücksetzen</translation>
    </message>
    <message>
        <source>300%</source>
        <translation>300 %</translation>
    </message>
</context>
<context>
    <name>CAError</name>
    <message>
        <source>CoreAudio error %1 (%2) during %3</source>
        <translation>Audiofehler %1 (%2) bei %3</translation>
    </message>
</context>
<context>
    <name>CommandLine</name>
    <message>
        <source>Show this help and quit.</source>
        <translation>Diese Hilfe zeigen und beenden.</translation>
    </message>
    <message>
        <source>Show the version and quit.</source>
        <translation>Die Version zeigen und beenden.</translation>
    </message>
    <message>
        <source>Switch processing on, log the outcome after six seconds and quit; exit status 0 when the engine was running, 1 when not. THRUMMER_SELFTEST set to any value does the same.</source>
        <translation>Verarbeitung einschalten, nach sechs Sekunden das Ergebnis protokollieren und beenden; Exit-Status 0, wenn die Engine lief, sonst 1. THRUMMER_SELFTEST mit beliebigem Wert bewirkt dasselbe.</translation>
    </message>
    <message>
        <source>Switch processing on.</source>
        <translation>Verarbeitung einschalten.</translation>
    </message>
    <message>
        <source>Switch processing off.</source>
        <translation>Verarbeitung ausschalten.</translation>
    </message>
    <message>
        <source>Switch processing on or off.</source>
        <translation>Verarbeitung ein- oder ausschalten (umschalten).</translation>
    </message>
    <message>
        <source>Set the boost, %1 to %2 (100 is unity).</source>
        <translation>Verstärkung setzen, %1 bis %2 (100 ist unverändert).</translation>
    </message>
    <message>
        <source>PERCENT</source>
        <translation>PROZENT</translation>
    </message>
    <message>
        <source>Apply an equaliser preset by its name, e.g. &quot;Rock&quot;.</source>
        <translation>Eine Equalizer-Voreinstellung nach ihrem Namen anwenden, z. B. „Rock“.</translation>
    </message>
    <message>
        <source>NAME</source>
        <translation>NAME</translation>
    </message>
    <message>
        <source>Switch the equaliser on or off.</source>
        <translation>Den Equalizer ein- oder ausschalten.</translation>
    </message>
    <message>
        <source>Play on the device with this UID, or follow the system default.</source>
        <translation>Auf dem Gerät mit dieser UID wiedergeben oder dem Systemstandard folgen.</translation>
    </message>
    <message>
        <source>UID|default</source>
        <translation>UID|default</translation>
    </message>
    <message>
        <source>Print the state, one &quot;key: value&quot; per line.</source>
        <translation>Den Zustand ausgeben, ein „Schlüssel: Wert“ pro Zeile.</translation>
    </message>
    <message>
        <source>Makes everything the computer plays louder and equalised: a boost, a ten-band equaliser and a soft limiter over the mix of all other applications. Thrummer lives in the tray; click its icon (or launch it again) to open its panel.</source>
        <translation>Macht alles, was der Computer abspielt, lauter und entzerrt: eine Verstärkung, ein Zehnband-Equalizer und ein weicher Begrenzer über dem Mix aller anderen Anwendungen. Thrummer lebt im Infobereich; ein Klick auf sein Symbol (oder ein erneuter Start) öffnet sein Bedienfeld.</translation>
    </message>
    <message>
        <source>unknown option %1 (see --help)</source>
        <translation>unbekannte Option %1 (siehe --help)</translation>
    </message>
    <message>
        <source>(see --help)</source>
        <translation>(siehe --help)</translation>
    </message>
    <message>
        <source>unexpected argument %1 (see --help)</source>
        <translation>unerwartetes Argument %1 (siehe --help)</translation>
    </message>
    <message>
        <source>--device takes a device&apos;s UID or default</source>
        <translation>--device erwartet die UID eines Geräts oder default</translation>
    </message>
    <message>
        <source>--selftest cannot be combined with options for a running Thrummer</source>
        <translation>--selftest lässt sich nicht mit Optionen für ein laufendes Thrummer kombinieren</translation>
    </message>
    <message>
        <source>The log goes to the systemd journal; THRUMMER_LOG=stderr mirrors it to standard error. Settings live in $XDG_CONFIG_HOME/thrummer/settings.json. With the self-test, THRUMMER_PANEL_SCREENSHOT=&lt;file.png&gt; opens the panel and saves a picture of it when the result is logged.</source>
        <translation>Das Protokoll geht ins systemd-Journal; THRUMMER_LOG=stderr spiegelt es auf die Standardfehlerausgabe. Die Einstellungen liegen in $XDG_CONFIG_HOME/thrummer/settings.json. Beim Selbsttest öffnet THRUMMER_PANEL_SCREENSHOT=&lt;datei.png&gt; das Bedienfeld und speichert ein Bild davon, wenn das Ergebnis protokolliert wird.</translation>
    </message>
    <message>
        <source>%1 and %2</source>
        <translation>%1 und %2</translation>
    </message>
    <message>
        <source>%1 act on the Thrummer already running in this session, in the order given (--status last), as the panel would: each change is saved and shown. Without a running Thrummer they exit with status 1; a bad value exits with status 2. The same is on the session bus as org.thrummer.Thrummer1.</source>
        <translation>%1 wirken auf das in dieser Sitzung bereits laufende Thrummer, in der angegebenen Reihenfolge (--status zuletzt), wie es das Feld täte: jede Änderung wird gespeichert und angezeigt. Ohne laufendes Thrummer enden sie mit Status 1; ein ungültiger Wert endet mit Status 2. Dasselbe bietet der Sitzungsbus als org.thrummer.Thrummer1.</translation>
    </message>
    <message>
        <source>List the output devices, one &quot;UID&lt;tab&gt;name&quot; per line; the one playing is marked with *.</source>
        <translation>Listet die Ausgabegeräte auf, je Zeile „UID&lt;Tab&gt;Name“; das spielende ist mit * markiert.</translation>
    </message>
    <message>
        <source>List the presets, the built-in ones and your own.</source>
        <translation>Listet die Voreinstellungen auf, die eingebauten und Ihre eigenen.</translation>
    </message>
    <message>
        <source>%1 takes one line, not several</source>
        <translation>%1 nimmt eine Zeile, nicht mehrere</translation>
    </message>
    <message>
        <source>%1 takes a name</source>
        <translation>%1 nimmt einen Namen</translation>
    </message>
    <message>
        <source>APP</source>
        <translation>ANWENDUNG</translation>
    </message>
    <message>
        <source>Put an application on the list, by its name as --list-applications prints it: left alone, or one of the only ones processed, as --app-list-mode says.</source>
        <translation>Eine Anwendung in die Liste aufnehmen, unter dem Namen, den --list-applications ausgibt: Sie bleibt unbearbeitet oder gehört zu den einzigen, die verarbeitet werden, je nach --app-list-mode.</translation>
    </message>
    <message>
        <source>Take an application off the list.</source>
        <translation>Eine Anwendung aus der Liste nehmen.</translation>
    </message>
    <message>
        <source>exclude: leave the listed applications alone (the default); only: process only the listed applications.</source>
        <translation>exclude: die aufgeführten Anwendungen unbearbeitet lassen (die Vorgabe); only: nur die aufgeführten Anwendungen verarbeiten.</translation>
    </message>
    <message>
        <source>List the applications that play now, one name per line.</source>
        <translation>Listet die Anwendungen auf, die gerade abspielen, einen Namen je Zeile.</translation>
    </message>
</context>
<context>
    <name>ControlValues</name>
    <message>
        <source>%1 takes a value of D-Bus type %2, not %3</source>
        <translation>%1 nimmt einen Wert des D-Bus-Typs %2, nicht %3</translation>
    </message>
    <message>
        <source>%1 takes a percentage from %2 to %3, not %4</source>
        <translation>%1 nimmt einen Prozentwert von %2 bis %3, nicht %4</translation>
    </message>
    <message>
        <source>%1 takes on or off, not %2</source>
        <translation>%1 nimmt on oder off, nicht %2</translation>
    </message>
    <message>
        <source>%1 takes ten gains from %2 to %3 dB, not [%4]</source>
        <translation>%1 nimmt zehn Verstärkungen von %2 bis %3 dB, nicht [%4]</translation>
    </message>
    <message>
        <source>unknown preset %1; presets: %2</source>
        <translation>unbekannte Voreinstellung %1; Voreinstellungen: %2</translation>
    </message>
    <message>
        <source>%1 matches the presets %2; give the name with its letter case</source>
        <translation>%1 passt auf die Voreinstellungen %2; geben Sie den Namen mit seiner Groß- und Kleinschreibung an</translation>
    </message>
    <message>
        <source>unknown device %1; devices: %2</source>
        <translation>unbekanntes Gerät %1; Geräte: %2</translation>
    </message>
    <message>
        <source>none</source>
        <translation>keine</translation>
    </message>
    <message>
        <source>%1 takes an application&apos;s name: not empty, without control characters, at most %2 bytes</source>
        <translation>%1 nimmt den Namen einer Anwendung: nicht leer, ohne Steuerzeichen, höchstens %2 Bytes</translation>
    </message>
    <message>
        <source>%1 takes at most %2 names, not %3</source>
        <translation>%1 nimmt höchstens %2 Namen, nicht %3</translation>
    </message>
    <message>
        <source>%1 takes exclude or only, not %2</source>
        <translation>%1 nimmt exclude oder only, nicht %2</translation>
    </message>
</context>
<context>
    <name>DeviceRow</name>
    <message>
        <source>Output</source>
        <translation>Ausgabe</translation>
    </message>
    <message>
        <source>Output device</source>
        <translation>Ausgabegerät</translation>
    </message>
    <message>
        <source>Follow system default</source>
        <translation>Systemstandard folgen</translation>
    </message>
    <message>
        <source>%1 (not connected)</source>
        <translation>%1 (nicht verbunden)</translation>
    </message>
</context>
<context>
    <name>EqualizerSection</name>
    <message>
        <source>Equalizer</source>
        <translation>Equalizer</translation>
    </message>
    <message>
        <source>Preset</source>
        <translation>Voreinstellung</translation>
    </message>
    <message>
        <source>Bands</source>
        <translation>Bänder</translation>
    </message>
    <message>
        <source>expanded</source>
        <translation>ausgeklappt</translation>
    </message>
    <message>
        <source>collapsed</source>
        <translation>eingeklappt</translation>
    </message>
    <message>
        <source>Remember per output device</source>
        <translation>Pro Ausgabegerät merken</translation>
    </message>
    <message>
        <source>Preset and bands unavailable</source>
        <translation>Voreinstellung und Bänder nicht verfügbar</translation>
    </message>
</context>
<context>
    <name>Footer</name>
    <message>
        <source>Launch at login</source>
        <translation>Beim Anmelden starten</translation>
    </message>
    <message>
        <source>Quit Thrummer</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Active</source>
        <translation>Aktiv</translation>
    </message>
    <message>
        <source>Idle</source>
        <translation>Inaktiv</translation>
    </message>
    <message>
        <source>Status: %1</source>
        <translation>Status: %1</translation>
    </message>
    <message>
        <source>ver. %1</source>
        <translation>Vers. %1</translation>
    </message>
    <message>
        <source>Thrummer</source>
        <translation>Thrummer</translation>
    </message>
    <message>
        <source>Open the Thrummer web site</source>
        <translation>Die Thrummer-Website öffnen</translation>
    </message>
</context>
<context>
    <name>Header</name>
    <message>
        <source>Thrummer</source>
        <translation>Thrummer</translation>
    </message>
    <message>
        <source>Processing</source>
        <translation>Verarbeitung</translation>
    </message>
</context>
<context>
    <name>LevelMeter</name>
    <message>
        <source>Output level</source>
        <translation>Ausgangspegel</translation>
    </message>
    <message>
        <source>Silent</source>
        <translation>Stille</translation>
    </message>
    <message>
        <source>%1, limiter active</source>
        <translation>%1, Begrenzer aktiv</translation>
    </message>
</context>
<context>
    <name>Main</name>
    <message>
        <source>No tray found: add a tray to your panel for the icon.</source>
        <translation>Kein Infobereich gefunden: Fügen Sie Ihrer Leiste einen Infobereich für das Symbol hinzu.</translation>
    </message>
</context>
<context>
    <name>PermissionBanner</name>
    <message>
        <source>Audio recording permission needed</source>
        <translation>Berechtigung zur Audioaufnahme nötig</translation>
    </message>
    <message>
        <source>Open Privacy Settings</source>
        <translation>Datenschutzeinstellungen öffnen</translation>
    </message>
    <message>
        <source>Allow Thrummer to record the sound of other applications (in the permissions of its sandbox, or the sound server&apos;s access rules), then switch it on again.</source>
        <translation>Erlauben Sie Thrummer, den Ton anderer Anwendungen aufzunehmen (in den Berechtigungen seiner Sandbox oder den Zugriffsregeln des Soundservers), und schalten Sie es dann erneut ein.</translation>
    </message>
</context>
<context>
    <name>PresetFiles</name>
    <message>
        <source>“%1” fitted to the ten bands.</source>
        <translation>„%1“ an die zehn Bänder angepasst.</translation>
    </message>
    <message>
        <source>Fit error: %1 dB RMS over 20 Hz–20 kHz.</source>
        <translation>Abweichung: %1 dB RMS über 20 Hz–20 kHz.</translation>
    </message>
    <message>
        <source>Preamp %1 dB, folded into the boost: %2% → %3%.</source>
        <translation>Vorverstärkung %1 dB, in die Verstärkung übernommen: %2 % → %3 %.</translation>
    </message>
    <message>
        <source>Preamp %1 dB; the boost stays at %2%.</source>
        <translation>Vorverstärkung %1 dB; die Verstärkung bleibt bei %2 %.</translation>
    </message>
    <message>
        <source>Import Preset</source>
        <translation>Voreinstellung importieren</translation>
    </message>
    <message>
        <source>Presets and GraphicEQ curves (*.thrummer-preset.json *.txt);;All files (*)</source>
        <translation>Voreinstellungen und GraphicEQ-Kurven (*.thrummer-preset.json *.txt);;Alle Dateien (*)</translation>
    </message>
    <message>
        <source>“%1” cannot be read: %2</source>
        <translation>„%1“ kann nicht gelesen werden: %2</translation>
    </message>
    <message>
        <source>“%1” is too large for a preset or a curve.</source>
        <translation>„%1“ ist zu groß für eine Voreinstellung oder eine Kurve.</translation>
    </message>
    <message>
        <source>“%1” cannot be imported: %2</source>
        <translation>„%1“ kann nicht importiert werden: %2</translation>
    </message>
    <message>
        <source>Import</source>
        <translation>Importieren</translation>
    </message>
    <message>
        <source>Export Preset</source>
        <translation>Voreinstellung exportieren</translation>
    </message>
    <message>
        <source>Thrummer presets (*.thrummer-preset.json)</source>
        <translation>Thrummer-Voreinstellungen (*.thrummer-preset.json)</translation>
    </message>
    <message>
        <source>“%1” cannot be written: %2</source>
        <translation>„%1“ kann nicht geschrieben werden: %2</translation>
    </message>
</context>
<context>
    <name>PresetPicker</name>
    <message>
        <source>Preset</source>
        <translation>Voreinstellung</translation>
    </message>
    <message>
        <source>Rename preset</source>
        <translation>Voreinstellung umbenennen</translation>
    </message>
    <message>
        <source>Save as preset</source>
        <translation>Als Voreinstellung sichern</translation>
    </message>
    <message>
        <source>Preset name</source>
        <translation>Name der Voreinstellung</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>Umbenennen</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
</context>
<context>
    <name>QCommandLineParser</name>
    <message>
        <source>Options:</source>
        <translation>Optionen:</translation>
    </message>
    <message>
        <source>Missing value after &apos;%1&apos;.</source>
        <translation>Fehlender Wert nach „%1“.</translation>
    </message>
    <message>
        <source>Usage: %1</source>
        <translation>Aufruf: %1</translation>
    </message>
    <message>
        <source>[options]</source>
        <translation>[Optionen]</translation>
    </message>
</context>
<context>
    <name>TrayMenu</name>
    <message>
        <source>Processing</source>
        <translation>Verarbeitung</translation>
    </message>
    <message>
        <source>Follow system default</source>
        <translation>Systemstandard folgen</translation>
    </message>
    <message>
        <source>Output</source>
        <translation>Ausgabe</translation>
    </message>
    <message>
        <source>Equalizer</source>
        <translation>Equalizer</translation>
    </message>
    <message>
        <source>Preset</source>
        <translation>Voreinstellung</translation>
    </message>
    <message>
        <source>Boost</source>
        <translation>Verstärkung</translation>
    </message>
    <message>
        <source>Open panel</source>
        <translation>Bedienfeld öffnen</translation>
    </message>
    <message>
        <source>Quit Thrummer</source>
        <translation>Thrummer beenden</translation>
    </message>
    <message>
        <source>Import…</source>
        <translation>Importieren …</translation>
    </message>
    <message>
        <source>Export…</source>
        <translation>Exportieren …</translation>
    </message>
    <message>
        <source>Remember per output device</source>
        <translation>Pro Ausgabegerät merken</translation>
    </message>
    <message>
        <source>Process all but the unchecked</source>
        <translation>Alle außer den nicht markierten verarbeiten</translation>
    </message>
    <message>
        <source>Process only the checked</source>
        <translation>Nur die markierten verarbeiten</translation>
    </message>
    <message>
        <source>No application plays now</source>
        <translation>Gerade spielt keine Anwendung</translation>
    </message>
    <message>
        <source>Applications</source>
        <translation>Anwendungen</translation>
    </message>
</context>
<context>
    <name>TrayToolTip</name>
    <message>
        <source>Boost %1 %</source>
        <translation>Verstärkung %1 %</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>Aus</translation>
    </message>
    <message>
        <source>On</source>
        <translation>Ein</translation>
    </message>
</context>
<context>
    <name>UserPresets</name>
    <message>
        <source>Enter a name for the preset.</source>
        <translation>Geben Sie einen Namen für die Voreinstellung ein.</translation>
    </message>
    <message>
        <source>A preset name cannot hold control characters.</source>
        <translation>Ein Name einer Voreinstellung darf keine Steuerzeichen enthalten.</translation>
    </message>
    <message>
        <source>A preset name can have at most %1 characters.</source>
        <translation>Ein Name einer Voreinstellung darf höchstens %1 Zeichen haben.</translation>
    </message>
    <message>
        <source>You can keep at most %1 presets of your own; delete one first.</source>
        <translation>Sie können höchstens %1 eigene Voreinstellungen behalten; löschen Sie zuerst eine.</translation>
    </message>
    <message>
        <source>“%1” is a built-in preset; choose another name.</source>
        <translation>„%1“ ist eine eingebaute Voreinstellung; wählen Sie einen anderen Namen.</translation>
    </message>
    <message>
        <source>A preset named “%1” already exists.</source>
        <translation>Eine Voreinstellung namens „%1“ gibt es bereits.</translation>
    </message>
    <message>
        <source>There is no preset named “%1”.</source>
        <translation>Es gibt keine Voreinstellung namens „%1“.</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Thrummer is not running in this session; start it first</source>
        <translation>Thrummer läuft in dieser Sitzung nicht; starten Sie es zuerst</translation>
    </message>
    <message>
        <source>the running Thrummer did not answer</source>
        <translation>das laufende Thrummer hat nicht geantwortet</translation>
    </message>
</context>
</TS>
