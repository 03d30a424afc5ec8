import { useEffect, useRef, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import { RegionBoundary } from "./RegionBoundary";

export interface ModalDialogProps {
  className?: string;
  open: boolean;
  /** Called on every close of the dialog: Escape, a backdrop click, or `open` turning false. */
  onClose: () => void;
  /** When false, Escape and backdrop clicks leave the dialog open. */
  dismissible?: boolean;
  onKeyDown?: (e: KeyboardEvent<HTMLDialogElement>) => void;
  children?: ReactNode;
}

/**
 * The base of every in-app dialog: one native modal dialog element. Key presses inside it never
 * reach the views around it, so a pane under a dialog does not act on them.
 */
export function ModalDialog({ className, open, onClose, dismissible = true, onKeyDown, children }: ModalDialogProps) {
  const ref = useRef<HTMLDialogElement>(null);
  const latest = useRef({ open, dismissible, onClose });
  latest.current = { open, dismissible, onClose };
  // Closes asked for by `open` turning false whose close event has not arrived yet.
  const ownerCloses = useRef(0);

  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    if (open && !el.open) el.showModal();
    else if (!open && el.open) {
      ownerCloses.current++;
      el.close();
      // Reported now, while it is the owner's latest wish; its queued event may come after a reopen.
      latest.current.onClose();
    }
  }, [open]);

  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const onCancel = (e: Event) => {
      if (!latest.current.dismissible) e.preventDefault();
    };
    const onNativeClose = () => {
      if (ownerCloses.current > 0) {
        ownerCloses.current--;
        return;
      }
      // The close event is queued: a dialog shown again since then is not closing.
      if (el.open) return;
      const { open: wanted, dismissible: canDismiss, onClose: close } = latest.current;
      // The browser may close a modal dialog on repeated Escape even when its cancel was
      // refused; a dialog that must stay open is shown again instead of counting as closed.
      if (wanted && !canDismiss) {
        if (el.isConnected && !el.open) el.showModal();
        return;
      }
      close();
    };
    el.addEventListener("cancel", onCancel);
    el.addEventListener("close", onNativeClose);
    return () => {
      el.removeEventListener("cancel", onCancel);
      el.removeEventListener("close", onNativeClose);
    };
  }, []);

  const handleKeyDown = (e: KeyboardEvent<HTMLDialogElement>) => {
    e.stopPropagation();
    if (e.key === "Escape" && !dismissible) e.preventDefault();
    onKeyDown?.(e);
  };

  const handleClick = (e: MouseEvent<HTMLDialogElement>) => {
    if (e.target === e.currentTarget && dismissible) e.currentTarget.close();
  };

  return (
    <dialog
      ref={ref}
      className={className}
      onKeyDown={handleKeyDown}
      onKeyUp={(e) => e.stopPropagation()}
      onClick={handleClick}
    >
      <RegionBoundary region="dialog">{children}</RegionBoundary>
    </dialog>
  );
}
