import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { installDialogShim, pressEscape } from "./dialogShim";
import { ModalDialog } from "./ModalDialog";

beforeAll(installDialogShim);

function Harness({ dismissible, onClose }: { dismissible?: boolean; onClose: () => void }) {
  const [open, setOpen] = useState(true);
  return (
    <div>
      <button onClick={() => setOpen(false)}>owner closes</button>
      <ModalDialog
        open={open}
        dismissible={dismissible}
        onClose={() => {
          onClose();
          setOpen(false);
        }}
      >
        <p>content</p>
      </ModalDialog>
    </div>
  );
}

const outside = vi.fn();
const dialog = () => document.querySelector("dialog")!;

afterEach(() => outside.mockReset());

test("a dismissible dialog closes on Escape and on a backdrop click, calling onClose once", () => {
  const onClose = vi.fn();
  const { unmount } = render(<Harness onClose={onClose} />);
  expect(dialog().open).toBe(true);
  act(() => pressEscape(dialog()));
  expect(dialog().open).toBe(false);
  expect(onClose).toHaveBeenCalledTimes(1);
  unmount();

  const again = vi.fn();
  render(<Harness onClose={again} />);
  fireEvent.click(screen.getByText("content"));
  expect(dialog().open).toBe(true);
  fireEvent.click(dialog());
  expect(dialog().open).toBe(false);
  expect(again).toHaveBeenCalledTimes(1);
});

test("a dialog that is not dismissible stays open on Escape and on a backdrop click", () => {
  const onClose = vi.fn();
  render(<Harness dismissible={false} onClose={onClose} />);
  act(() => pressEscape(dialog()));
  fireEvent.click(dialog());
  expect(dialog().open).toBe(true);
  // The browser may close it anyway after repeated Escape: it comes back.
  act(() => dialog().close());
  expect(dialog().open).toBe(true);
  expect(onClose).not.toHaveBeenCalled();

  fireEvent.click(screen.getByText("owner closes"));
  expect(dialog().open).toBe(false);
  expect(onClose).toHaveBeenCalledTimes(1);
});

test("a close the owner asked for, whose event arrives after the owner opened the dialog again, leaves it open", () => {
  // The browser queues the close event; here it is held back to fire when the test says.
  const proto = HTMLDialogElement.prototype;
  const { close, showModal } = proto;
  const held: (() => void)[] = [];
  proto.close = function (this: HTMLDialogElement) {
    if (!this.hasAttribute("open")) return;
    this.removeAttribute("open");
    held.push(() => this.dispatchEvent(new Event("close")));
  };
  const flush = () => act(() => held.splice(0).forEach((fire) => fire()));
  try {
    const onClose = vi.fn();
    const { rerender } = render(<ModalDialog open onClose={onClose} />);
    // The owner's close is reported when asked for; its event arrives once the dialog is shown again.
    rerender(<ModalDialog open={false} onClose={onClose} />);
    expect(onClose).toHaveBeenCalledTimes(1);
    rerender(<ModalDialog open onClose={onClose} />);
    flush();
    expect(dialog().open).toBe(true);

    // The event arrives after the owner's render asked for the dialog again, before it is shown.
    rerender(<ModalDialog open={false} onClose={onClose} />);
    proto.showModal = () => {};
    rerender(<ModalDialog open onClose={onClose} />);
    flush();
    expect(onClose).toHaveBeenCalledTimes(2);
    proto.showModal = showModal;
    rerender(<ModalDialog open={false} onClose={onClose} />);
    rerender(<ModalDialog open onClose={onClose} />);
    expect(dialog().open).toBe(true);

    // The user's own close after all that still reports itself.
    act(() => pressEscape(dialog()));
    flush();
    expect(onClose).toHaveBeenCalledTimes(3);
  } finally {
    proto.close = close;
    proto.showModal = showModal;
  }
});

test("key presses go to onKeyDown and never reach the views around the dialog", () => {
  const onKeyDown = vi.fn();
  render(
    <div onKeyDown={outside}>
      <ModalDialog open onClose={() => {}} onKeyDown={(e) => onKeyDown(e.key)}>
        <input aria-label="field" />
      </ModalDialog>
    </div>,
  );
  fireEvent.keyDown(screen.getByLabelText("field"), { key: "Backspace" });
  expect(onKeyDown).toHaveBeenCalledWith("Backspace");
  expect(outside).not.toHaveBeenCalled();
});
