import ComboBox from "./ComboBox";
import type { ComboBoxOption } from "./ComboBox";

export interface DropdownProps {
  value: string;
  onChange: (value: string) => void;
  options: ComboBoxOption[];
  disabled?: boolean;
}

/** The settings page's generic select (used for the language). */
export default function Dropdown({ value, onChange, options, disabled = false }: DropdownProps) {
  return <ComboBox value={value} onChange={onChange} options={options} disabled={disabled} listId="dropdown-list" />;
}
