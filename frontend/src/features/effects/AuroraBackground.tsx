import type { AuroraBackgroundProps } from "../../app/types";

export default function AuroraBackground(_props: AuroraBackgroundProps) {
  return <div className="aurora-container" />;
}
