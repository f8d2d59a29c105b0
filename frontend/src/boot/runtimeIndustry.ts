import { INDUSTRY_CODE_BY_SLUG } from './industryConfigs';
import type { OnboardingStatus } from './universalOnboardingHandoff';
import { invoke } from '../webshell/core';
import { isWebshell } from '../webshell/webshell';

const DEFAULT_LOCAL_API_BASE = 'http://localhost:5000/api';

// A bridge answer counts only when it is a number or numeric text; null, booleans and the like
// are "unknown" rather than code 0.
function numberFrom(value: unknown): number {
  if (typeof value === 'number') return value;
  if (typeof value === 'string' && value.trim() !== '') return Number(value);
  return Number.NaN;
}

// The two fallback reads are plain page requests, outside the API client and its session.
async function getJson(url: string): Promise<{ ok: boolean; body: unknown }> {
  const response = await fetch(url, { headers: { accept: 'application/json' } });
  if (!response.ok) return { ok: false, body: null };
  return { ok: true, body: await response.json() };
}

export async function resolveLocalApiBase(): Promise<string> {
  if (!isWebshell()) return '/api';
  try {
    const port = await invoke('get_api_port');
    if (typeof port === 'number' && Number.isFinite(port) && port > 0) return `http://localhost:${port}/api`;
  } catch {
    // An unanswered port question leaves the till's usual port.
  }
  return DEFAULT_LOCAL_API_BASE;
}

function industryFromPath(pathname: string): number {
  const segment = pathname.split('/').find((part) => part !== '');
  if (!segment) return 0;
  const code = INDUSTRY_CODE_BY_SLUG[segment.trim().toLowerCase()];
  return code !== undefined && code > 0 ? code : 0;
}

export async function resolveIndustryCode(): Promise<number> {
  if (!isWebshell()) return industryFromPath(window.location.pathname);
  try {
    const code = numberFrom(await invoke('get_industry_code'));
    if (Number.isFinite(code) && code >= 0) return code;
  } catch {
    // The feature settings below name the industry when the shell cannot.
  }
  try {
    const { ok, body } = await getJson(`${await resolveLocalApiBase()}/settings/features`);
    const code = ok ? numberFrom((body as { industry?: unknown } | null)?.industry) : Number.NaN;
    if (Number.isFinite(code) && code > 0) return code;
  } catch {
    // No answer from the local API either: the till counts as being onboarded.
  }
  return 0;
}

export async function resolveInitialOnboardingStatus(): Promise<OnboardingStatus | null> {
  if (!isWebshell()) return null;
  try {
    return await invoke<OnboardingStatus | null>('onboarding_get_status');
  } catch {
    // The local API answers the same status object.
  }
  try {
    const { ok, body } = await getJson(`${await resolveLocalApiBase()}/onboarding/status`);
    if (!ok || body === null || typeof body !== 'object') return null;
    const data = (body as { data?: unknown }).data;
    return (data !== undefined && data !== null ? data : body) as OnboardingStatus;
  } catch {
    return null;
  }
}
