import { useEffect, useRef, useState } from "react";
import type { KeyboardEvent } from "react";
import { AnimatePresence, motion } from "framer-motion";
import "./combobox.css";

export interface ComboBoxOption {
  value: string;
  label: string;
}

export interface ComboBoxProps {
  value: string;
  onChange: (value: string) => void;
  options: ComboBoxOption[];
  /** A second group shown under a divider and a group label. */
  extraOptions?: ComboBoxOption[];
  extraGroupLabel?: string;
  disabled?: boolean;
  ariaLabel?: string;
  listId?: string;
}

/**
 * A keyboard-driven select: Enter/Space open or choose, arrows move with wrap-around, Escape
 * closes and returns the focus, Tab closes, a press outside closes.
 */
export default function ComboBox({
  value,
  onChange,
  options,
  extraOptions = [],
  extraGroupLabel,
  disabled = false,
  ariaLabel,
  listId,
}: ComboBoxProps) {
  const [open, setOpen] = useState(false);
  const [focused, setFocused] = useState(-1);
  const containerRef = useRef<HTMLDivElement>(null);
  const fieldRef = useRef<HTMLDivElement>(null);
  const all = [...options, ...extraOptions];
  const current = all.find((option) => option.value === value);

  const close = () => {
    setOpen(false);
    setFocused(-1);
  };

  useEffect(() => {
    if (!open) return undefined;
    const onPress = (event: MouseEvent) => {
      if (!containerRef.current?.contains(event.target as Node)) close();
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [open]);

  const choose = (option: ComboBoxOption) => {
    onChange(option.value);
    close();
  };

  const openAt = (index: number) => {
    setOpen(true);
    setFocused(index);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (disabled) return;
    const last = all.length - 1;
    switch (event.key) {
      case "Enter":
      case " ":
        event.preventDefault();
        event.stopPropagation();
        if (!open) openAt(all.findIndex((option) => option.value === value));
        else if (focused >= 0) choose(all[focused]);
        break;
      case "ArrowDown":
        event.preventDefault();
        event.stopPropagation();
        if (!open) openAt(0);
        else setFocused(focused >= last ? 0 : focused + 1);
        break;
      case "ArrowUp":
        event.preventDefault();
        event.stopPropagation();
        if (!open) openAt(last);
        else setFocused(focused <= 0 ? last : focused - 1);
        break;
      case "Escape":
        close();
        fieldRef.current?.focus();
        break;
      case "Tab":
        if (open) close();
        break;
      default:
        break;
    }
  };

  const renderOption = (option: ComboBoxOption, index: number) => {
    const selected = option.value === value;
    return (
      <li
        key={`${index}-${option.value}`}
        role="option"
        aria-selected={selected}
        className={`flavor-option${selected ? " selected" : ""}${index === focused ? " focused" : ""}`}
        onMouseEnter={() => setFocused(index)}
        onClick={() => choose(option)}
      >
        <span>{option.label}</span>
        {selected && <span className="check-icon">✓</span>}
      </li>
    );
  };

  return (
    <div
      ref={containerRef}
      className={`flavor-dropdown-container${disabled ? " disabled" : ""}`}
      style={{ position: "relative", zIndex: open ? 3000 : 2001, ...(disabled ? { opacity: 0.6, pointerEvents: "none" } : {}) }}
    >
      <div
        ref={fieldRef}
        className={`flavor-dropdown${open ? " open" : ""}`}
        role="combobox"
        tabIndex={disabled ? -1 : 0}
        aria-expanded={open}
        aria-haspopup="listbox"
        aria-controls={listId}
        aria-label={ariaLabel}
        aria-disabled={disabled || undefined}
        onClick={() => {
          if (disabled) return;
          if (open) close();
          else setOpen(true);
        }}
        onKeyDown={onKeyDown}
      >
        <span className="selected-value">{current ? current.label : value}</span>
        <motion.span
          className="dropdown-arrow"
          animate={{ rotate: open ? 180 : 0 }}
          transition={{ duration: 0.2 }}
          aria-hidden="true"
        >
          ▼
        </motion.span>
      </div>
      <AnimatePresence>
        {open && (
          <motion.ul
            className="flavor-dropdown-menu"
            role="listbox"
            id={listId}
            initial={{ opacity: 0, y: -10, scale: 0.95 }}
            animate={{ opacity: 1, y: 0, scale: 1 }}
            exit={{ opacity: 0, y: -10, scale: 0.95 }}
            transition={{ duration: 0.15, ease: "easeOut" }}
          >
            {options.map((option, index) => renderOption(option, index))}
            {extraOptions.length > 0 && (
              <>
                <li className="flavor-divider" role="separator" />
                <li className="flavor-group-label" role="presentation">
                  {extraGroupLabel}
                </li>
                {extraOptions.map((option, index) => renderOption(option, options.length + index))}
              </>
            )}
          </motion.ul>
        )}
      </AnimatePresence>
    </div>
  );
}
