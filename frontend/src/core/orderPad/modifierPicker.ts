import type { CartModifier } from '../checkout/cartTotals';
import { finiteOr0, roundMoney } from '../format/money';
import type { ModifierGroup } from '../menu/modifierClient';

// The add-on choices of one product before it goes to the cart: the chosen option ids per group.

export type PickerChoice = Readonly<Record<string, readonly string[]>>;

export const SELECT_REQUIRED = 'Select required options';
export const ADD_TO_ORDER = 'Add to order';

function chosenIn(choice: PickerChoice, groupId: string): readonly string[] {
  return choice[groupId] ?? [];
}

// A tap on an option: it is taken off when chosen; a group of one replaces its choice; in other
// groups a tap beyond the limit does nothing.
export function toggleOption(choice: PickerChoice, group: ModifierGroup, optionId: string): PickerChoice {
  const chosen = chosenIn(choice, group.id);
  if (chosen.includes(optionId)) return { ...choice, [group.id]: chosen.filter((id) => id !== optionId) };
  if (group.maxSelect <= 1) return { ...choice, [group.id]: [optionId] };
  if (chosen.length >= group.maxSelect) return choice;
  return { ...choice, [group.id]: [...chosen, optionId] };
}

export function choiceComplete(groups: readonly ModifierGroup[], choice: PickerChoice): boolean {
  return groups.every((group) => {
    const count = chosenIn(choice, group.id).length;
    return count >= group.minSelect && count <= group.maxSelect;
  });
}

// The chosen options in group and option order, as the cart line keeps them.
export function chosenModifiers(groups: readonly ModifierGroup[], choice: PickerChoice): CartModifier[] {
  const modifiers: CartModifier[] = [];
  for (const group of groups) {
    const chosen = chosenIn(choice, group.id);
    for (const option of group.modifiers) {
      if (chosen.includes(option.id)) modifiers.push({ modifierId: option.id, name: option.name, priceDelta: finiteOr0(option.priceDelta) });
    }
  }
  return modifiers;
}

// To the cent, as the line is charged.
const amountText = (value: number) => Math.abs(roundMoney(value)).toFixed(2);

export function confirmLabel(groups: readonly ModifierGroup[], choice: PickerChoice): string {
  if (!choiceComplete(groups, choice)) return SELECT_REQUIRED;
  const sum = chosenModifiers(groups, choice).reduce((total, modifier) => total + modifier.priceDelta, 0);
  return sum > 0 ? `${ADD_TO_ORDER}  +Rs ${amountText(sum)}` : ADD_TO_ORDER;
}

// An option's price to the cent; nothing for a free one.
export function optionDeltaText(delta: number): string {
  if (finiteOr0(delta) === 0) return '';
  return delta > 0 ? ` +Rs ${amountText(delta)}` : ` \u2212Rs ${amountText(delta)}`;
}

export function groupHint(group: ModifierGroup): string {
  return group.maxSelect > 1 ? `Pick up to ${group.maxSelect}` : '';
}
