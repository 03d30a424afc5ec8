// Real pointer input on an X display through XTest, for what WebDriver's own input skips: its
// events go straight to the page, while these pass through the window first, as a user's do.
import { execFileSync } from "node:child_process";

const OPEN = String.raw`
import ctypes, json, sys
x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
display = x11.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the display")
`;

// Moves and presses from a JSON list read on stdin: [x, y] in screen pixels, "down" or "up".
const PLAY =
  OPEN +
  String.raw`
xtst = ctypes.CDLL("libXtst.so.6")
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
button = int(sys.argv[1])
for step in json.load(sys.stdin):
    if isinstance(step, list):
        xtst.XTestFakeMotionEvent(display, -1, int(step[0]), int(step[1]), 0)
    else:
        xtst.XTestFakeButtonEvent(display, button, 1 if step == "down" else 0, 0)
    x11.XSync(display, 0)
`;

// Moves the pointer to argv's x, y and waits until its cursor (named through XFixes) is, or
// unless argv's "is" is "not" stops being, argv's name; prints the name, exits 1 after 20 s.
const HOVER =
  OPEN +
  String.raw`
import time
class Image(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort),
                ("height", ctypes.c_ushort), ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                ("serial", ctypes.c_ulong), ("pixels", ctypes.c_void_p), ("atom", ctypes.c_ulong),
                ("name", ctypes.c_char_p)]
xtst = ctypes.CDLL("libXtst.so.6")
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
xfixes = ctypes.CDLL("libXfixes.so.3")
xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(Image)
xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
x, y, want, match = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4] == "is"
xtst.XTestFakeMotionEvent(display, -1, x, y, 0)
x11.XSync(display, 0)
end = time.monotonic() + 20
while True:
    image = xfixes.XFixesGetCursorImage(display)
    name = (image.contents.name or b"").decode() if image else ""
    if (name == want) == match:
        print(name, end="")
        sys.exit(0)
    if time.monotonic() > end:
        sys.exit(f"the cursor stayed {name!r}")
    time.sleep(0.05)
`;

const python = (display, script, args = [], input = "") =>
  execFileSync("python3", ["-c", script, ...args], {
    env: { ...process.env, DISPLAY: display },
    input,
    stdio: ["pipe", "pipe", "inherit"],
  }).toString();

/** Plays `steps` on `display` with X button `button` (1 left, 3 right). */
export function xPointer(display, steps, button = 1) {
  python(display, PLAY, [String(button)], JSON.stringify(steps));
}

/**
 * Moves the pointer to `x`, `y` on `display` and waits until its cursor is the one named `is`, or
 * is no longer the one named `not`; resolves with the cursor's name.
 */
export function xHover(display, x, y, { is, not }) {
  return python(display, HOVER, [String(Math.round(x)), String(Math.round(y)), is ?? not, is ? "is" : "not"]);
}
