import type { AnalyticsPageProps } from "../../app/types";

export default function AnalyticsPage(_props: AnalyticsPageProps) {
  return <div className="page-placeholder">Analytics</div>;
}
