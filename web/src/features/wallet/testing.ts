import type { ServerEconomy, ServerWallet } from "./model";

// A server wallet in a line for the wallet tests.

export function serverWallet(parts: Partial<Omit<ServerWallet, "economy">> & { economy?: Partial<ServerEconomy> } = {}): ServerWallet {
  const { economy, ...rest } = parts;
  return {
    userId: "u1",
    rev: 1,
    devices: {},
    inventory: {},
    room: {},
    ...rest,
    economy: {
      balance: 0,
      dailyEarned: {},
      archivedEarned: 0,
      bonusEarned: 0,
      granted: 0,
      totalSpent: 0,
      bonusesClaimed: { milestones: {}, floorBribes: [] },
      ...economy,
    },
  };
}
