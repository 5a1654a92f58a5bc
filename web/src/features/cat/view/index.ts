// Drawing the cat: `CatCanvas` plays one animation of the rig at next to no cost, `CatBubble`
// shows what the cat says (`catLineAtom`, written through `sayLine`).

export * from "./CatCanvas";
export * from "./CatBubble";
export * from "./catLine";
export * from "./CatFrameSvg";
export * from "./RoomCat";
export * from "./catLife";
