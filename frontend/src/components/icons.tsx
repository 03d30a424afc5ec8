// Line icons: 24-unit drawings stroked in the current text colour.
import type { ReactNode } from "react";

export interface IconProps {
  /** Width and height in pixels. */
  size?: number;
  className?: string;
}

/** The frame of every icon: inline SVG, no fill, a round 2-unit stroke, hidden from assistive technology. */
export function SvgIcon({ size = 14, className, children }: IconProps & { children?: ReactNode }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
      className={className}
    >
      {children}
    </svg>
  );
}

const icon = (drawing: ReactNode, defaultSize = 14) =>
  function Icon({ size = defaultSize, className }: IconProps) {
    return (
      <SvgIcon size={size} className={className}>
        {drawing}
      </SvgIcon>
    );
  };

const eye = <path d="M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z" />;
const frame = <rect x="3" y="4" width="18" height="16" rx="2" />;

export const BackIcon = icon(<path d="M19 12H5M12 19l-7-7 7-7" />);
export const ForwardIcon = icon(<path d="M5 12h14M12 5l7 7-7 7" />);
export const UpIcon = icon(<path d="M12 19V5M5 12l7-7 7 7" />);
export const RefreshIcon = icon(<path d="M20.5 12a8.5 8.5 0 1 1-2.5-6M20.5 3.5v5h-5" />);
export const SyncIcon = icon(<path d="M4 8h16M16 4l4 4-4 4M20 16H4M8 12l-4 4 4 4" />);
export const FolderIcon = icon(
  <path d="M3 6.5A1.5 1.5 0 0 1 4.5 5H9l2 2.5h8.5A1.5 1.5 0 0 1 21 9v9.5a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18.5z" />,
);
export const FileIcon = icon(
  <>
    <path d="M14 3H6.5A1.5 1.5 0 0 0 5 4.5v15A1.5 1.5 0 0 0 6.5 21h11a1.5 1.5 0 0 0 1.5-1.5V8z" />
    <path d="M14 3v5h5" />
  </>,
);
export const EyeIcon = icon(
  <>
    {eye}
    <circle cx="12" cy="12" r="3" />
  </>,
);
export const EyeOffIcon = icon(
  <>
    {eye}
    <path d="M4 4l16 16" />
  </>,
);
export const ListIcon = icon(<path d="M9 6h11M9 12h11M9 18h11M4.5 6h.01M4.5 12h.01M4.5 18h.01" />);
export const GridIcon = icon(
  <>
    <rect x="4" y="4" width="7" height="7" rx="1" />
    <rect x="13" y="4" width="7" height="7" rx="1" />
    <rect x="4" y="13" width="7" height="7" rx="1" />
    <rect x="13" y="13" width="7" height="7" rx="1" />
  </>,
);
export const ColumnsIcon = icon(
  <>
    <rect x="3" y="4" width="4" height="16" rx="1" />
    <rect x="10" y="7" width="4" height="13" rx="1" />
    <rect x="17" y="10" width="4" height="10" rx="1" />
  </>,
);
export const ShelfIcon = icon(
  <>
    <rect x="3" y="4" width="18" height="4" rx="1" />
    <path d="M5 8v11a1 1 0 0 0 1 1h12a1 1 0 0 0 1-1V8M10 12h4" />
  </>,
);
export const StarIcon = icon(<path d="M12 3l2.8 5.7 6.2.9-4.5 4.4 1.1 6.2L12 17.3l-5.6 2.9 1.1-6.2L3 9.6l6.2-.9z" />);
export const ClockIcon = icon(
  <>
    <circle cx="12" cy="12" r="9" />
    <path d="M12 7v5l3 2" />
  </>,
);
export const DriveIcon = icon(
  <>
    <rect x="3" y="7" width="18" height="10" rx="2" />
    <path d="M7 12h.01M10.5 12h.01" />
  </>,
);
export const ServerIcon = icon(
  <>
    <rect x="3" y="4" width="18" height="7" rx="1.5" />
    <rect x="3" y="13" width="18" height="7" rx="1.5" />
    <path d="M7 7.5h.01M7 16.5h.01" />
  </>,
);
export const GearIcon = icon(
  <>
    <circle cx="12" cy="12" r="3" />
    <circle cx="12" cy="12" r="7" />
    <path d="M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9L7 7M17 17l2.1 2.1M4.9 19.1L7 17M17 7l2.1-2.1" />
  </>,
);
export const PencilIcon = icon(<path d="M4 20h4L19 9l-4-4L4 16zM13.5 6.5l4 4" />);
export const LedgerIcon = icon(<path d="M4 4v16h16M7 15l4-4 3 3 5-6" />);
export const ClipboardIcon = icon(
  <>
    <path d="M9 4H6.5A1.5 1.5 0 0 0 5 5.5v14A1.5 1.5 0 0 0 6.5 21h11a1.5 1.5 0 0 0 1.5-1.5v-14A1.5 1.5 0 0 0 17.5 4H15" />
    <rect x="9" y="2.5" width="6" height="3.5" rx="1" />
  </>,
);
export const CloseIcon = icon(<path d="M6 6l12 12M18 6L6 18" />, 13);
export const ExternalLinkIcon = icon(
  <path d="M14 4h6v6M20 4l-9 9M18 14v4.5a1.5 1.5 0 0 1-1.5 1.5h-11A1.5 1.5 0 0 1 4 18.5v-11A1.5 1.5 0 0 1 5.5 6H10" />,
  13,
);

// Title-bar buttons.
export const MinimizeIcon = icon(<path d="M5 12h14" />);
export const MaximizeIcon = icon(<rect x="5" y="5" width="14" height="14" rx="1" />);
export const RestoreIcon = icon(
  <>
    <rect x="4" y="8" width="12" height="12" rx="1" />
    <path d="M8 8V5a1 1 0 0 1 1-1h10a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1h-3" />
  </>,
);

const LAYOUT_DIVIDERS: Record<1 | 2 | 3 | 4, string | null> = {
  1: null,
  2: "M12 4v16",
  3: "M12 4v16M12 12h9",
  4: "M12 4v16M3 12h18",
};

/** A pane arrangement: 1 one box, 2 side by side, 3 one tall beside two stacked, 4 two by two. */
export function LayoutIcon({ variant = 2, size, className }: IconProps & { variant?: 1 | 2 | 3 | 4 }) {
  const dividers = LAYOUT_DIVIDERS[variant];
  return (
    <SvgIcon size={size} className={className}>
      {frame}
      {dividers && <path d={dividers} />}
    </SvgIcon>
  );
}
