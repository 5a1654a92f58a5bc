import { startWidgetPage } from "./widgetPage";

// The widget page's script, inlined into desktop-widget.html by the build.
startWidgetPage(window);
