// Enabled in the throw-away GNOME sessions of TLVR's tests (scripts/lib.sh,
// tlvr_start_gnome), never on a desktop someone uses. gnome-shell 43 has no
// --unsafe-mode switch: without unsafe mode org.gnome.Shell.Eval refuses,
// and the tests need it to see whether the shell has started, which
// windows it shows, and to close a dialog. The shell also opens its
// overview once it has started; the tests want the desktop, so it is
// closed again.
const Main = imports.ui.main;

let startupHandler = 0;

function init() {
}

function enable() {
    global.context.unsafe_mode = true;
    if (Main.layoutManager._startingUp) {
        startupHandler = Main.layoutManager.connect('startup-complete',
            () => Main.overview.hide());
    } else {
        Main.overview.hide();
    }
}

function disable() {
    if (startupHandler)
        Main.layoutManager.disconnect(startupHandler);
    startupHandler = 0;
    global.context.unsafe_mode = false;
}
