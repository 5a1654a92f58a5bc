import { StartScreen } from "./StartScreen";

// The root of the app. The routes and the start-up flow (storage, updates, hosts) mount here;
// until then it shows the start screen.
export function App() {
  return <StartScreen />;
}
