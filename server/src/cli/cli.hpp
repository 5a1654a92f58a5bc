#pragma once

// The command line of whiskly-server:
//
//   whiskly-server serve --listen HOST:PORT --data DIR [--config FILE]
//                        [--database URL] [--web DIR]
//   whiskly-server init-config FILE
//   whiskly-server ota-public-key SETTINGS [OUT]
//   whiskly-server publish-bundle DIR --runtime-version V [--channel C]
//                                 --data DIR [--database URL]
//   whiskly-server publish-rollback --runtime-version V [--channel C]
//                                   --data DIR [--database URL]
//
// Exit status: 0 after a clean stop, 1 when the service cannot run, 2 for a
// command line it does not understand.

namespace whiskly::server::cli {

int run(int argc, char** argv);

} // namespace whiskly::server::cli
