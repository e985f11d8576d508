import { useEffect, useLayoutEffect, useRef, useState } from "react";
import type { ReactNode, Ref } from "react";
import { useWindowVirtualizer } from "@tanstack/react-virtual";
import type { Transcription } from "../../transcription/types";

/** Space between two cards of the history list, as the list's style sheet has it. */
const CARD_GAP_PX = 16;
/** A closed card's height before it is measured. */
const ESTIMATED_CARD_PX = 96;
/** Cards rendered beyond the window's edges on either side, so that scrolling shows no gap. */
const OVERSCAN_CARDS = 6;

export interface HistoryRowProps {
  /** Measures the card as it renders, so that the list's height follows cards that open and close. */
  measureRef: Ref<HTMLLIElement>;
  index: number;
  /** True for a dictation that arrived while the list was shown: it slides in. */
  isNew: boolean;
}

/**
 * The history's cards, of which only those in the window (and a few around them) are in the
 * document: a full history of a thousand dictations would otherwise hold a thousand cards in memory.
 * The page itself scrolls; space above and below the rendered cards keeps the scroll height.
 */
export default function HistoryList({
  records,
  renderRow,
}: {
  records: Transcription[];
  renderRow: (record: Transcription, row: HistoryRowProps) => ReactNode;
}) {
  const listRef = useRef<HTMLUListElement>(null);
  const [listTop, setListTop] = useState(0);
  // Records the list has already been given: a card of one of them that scrolls into view appears
  // in place, only a dictation that arrives while the list is shown slides in.
  const [known] = useState(() => new Set(records.map((record) => record.id)));
  useEffect(() => {
    for (const record of records) known.add(record.id);
  }, [records, known]);

  // Measured after every render (the cards above may have changed); an equal value renders nothing new.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useLayoutEffect(() => {
    const list = listRef.current;
    if (list) setListTop(list.getBoundingClientRect().top + window.scrollY);
  });

  const virtualizer = useWindowVirtualizer({
    count: records.length,
    estimateSize: () => ESTIMATED_CARD_PX,
    overscan: OVERSCAN_CARDS,
    gap: CARD_GAP_PX,
    scrollMargin: listTop,
    getItemKey: (index) => records[index].id,
  });

  const rows = virtualizer.getVirtualItems();
  const first = rows[0];
  const last = rows[rows.length - 1];
  const spaceAbove = first ? first.start - listTop : 0;
  const spaceBelow = last ? virtualizer.getTotalSize() - (last.end - listTop) : 0;

  return (
    <ul className="history-list" ref={listRef} style={{ paddingTop: spaceAbove, paddingBottom: spaceBelow }}>
      {rows.map((row) => {
        const record = records[row.index];
        return renderRow(record, {
          measureRef: virtualizer.measureElement,
          index: row.index,
          isNew: !known.has(record.id),
        });
      })}
    </ul>
  );
}
