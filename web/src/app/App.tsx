import { Provider } from "jotai";
import { BrowserRouter } from "react-router";
import { Root } from "./Root";
import { appJotaiStore } from "./store";

/** The app: its one jotai store, the router, and the root layout. */
export function App() {
  return (
    <Provider store={appJotaiStore}>
      <BrowserRouter>
        <Root />
      </BrowserRouter>
    </Provider>
  );
}
