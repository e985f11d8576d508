import type { HomePageProps } from "../../app/types";

export default function HomePage(_props: HomePageProps) {
  return <div className="page-placeholder">Home</div>;
}
