import { startBoot } from './boot/startBoot';

// A failed start rejects unhandled on purpose: the shell's start-up script logs it.
void startBoot();
