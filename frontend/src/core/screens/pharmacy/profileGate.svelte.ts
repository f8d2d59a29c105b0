// Whether the profile form may be saved: only for the customer whose profile the last load
// answered, so a failed read never turns into an empty profile stored over the real one.
export class ProfileGate {
  #loadedFor = $state<string | null>(null);

  loaded(customerId: string): void {
    this.#loadedFor = customerId.trim();
  }

  failed(): void {
    this.#loadedFor = null;
  }

  canSave(customerId: string): boolean {
    const id = customerId.trim();
    return id !== '' && id === this.#loadedFor;
  }
}
